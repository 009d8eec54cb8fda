#include "device/emulated/image.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <unordered_set>

#include "device/emulated/text.h"
#include "device/emulated/trace.h"

namespace emulated {

namespace {

using nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& why) {
    throw ImageError(where + ": " + why);
}

bool AsUnsigned(const json& value, std::uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        out = static_cast<std::uint64_t>(value.get<std::int64_t>());
        return true;
    }
    return false;
}

std::uint64_t UnsignedField(const json& object, const char* key, const std::string& where) {
    std::uint64_t out = 0;
    if (!AsUnsigned(object.at(key), out))
        Fail(where, std::string("\"") + key + "\" is not a non-negative integer");
    return out;
}

std::u16string ParseName(const json& value, const std::string& where) {
    std::u16string name;
    if (value.is_string()) {
        // The parser has already refused text that is not UTF-8.
        auto units = Utf8ToUtf16(value.get_ref<const std::string&>());
        if (!units) Fail(where, "\"name\" is not UTF-8");
        name = std::move(*units);
    } else if (value.is_array()) {
        for (const json& unit : value) {
            std::uint64_t number = 0;
            if (!AsUnsigned(unit, number) || number < 1 || number > 0xFFFF)
                Fail(where, "\"name\" units must be integers from 1 to 65535");
            name += static_cast<char16_t>(number);
        }
    } else {
        Fail(where, "\"name\" is neither a string nor an array of units");
    }
    if (name.empty()) Fail(where, "\"name\" is empty");
    if (name.find(u'\0') != std::u16string::npos) Fail(where, "\"name\" holds a zero unit");
    if (name.size() > kMaxNameUnits)
        Fail(where, "\"name\" is " + std::to_string(name.size()) + " units long, more than " +
                        std::to_string(kMaxNameUnits));
    return name;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ParseHex(const json& value, const std::string& where) {
    if (!value.is_string()) Fail(where, "\"hex\" is not a string");
    const auto& digits = value.get_ref<const std::string&>();
    if (digits.size() % 2 != 0) Fail(where, "\"hex\" has an odd number of digits");
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) Fail(where, "\"hex\" holds a character that is not a hex digit");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::string FailValue(const json& object, const std::string& where) {
    const json& value = object.at("fail");
    if (!value.is_string()) Fail(where, "\"fail\" is not a string");
    return value.get<std::string>();
}

// Parsing and indexing recurse once per level: the depth is bounded well
// before the stack is. The tool's paths end below about 130 levels anyway.
constexpr std::size_t kMaxDepth = 256;

void ParseListing(const json& object, const std::u16string& dir_path, ImageEntry& dir,
                  const std::string& where, std::size_t depth);

ImageEntry ParseEntry(const json& object, const std::u16string& dir_path, std::size_t index,
                      std::size_t depth) {
    std::string where = "entry " + std::to_string(index) + " of " + TraceText(dir_path);
    if (!object.is_object()) Fail(where, "is not an object");
    if (!object.contains("name")) Fail(where, "has no \"name\"");

    ImageEntry entry;
    entry.name = ParseName(object.at("name"), where);
    where = "entry " + TraceText(dir_path + entry.name);

    static const std::set<std::string> kinds = {"entries", "text", "hex", "size"};
    static const std::set<std::string> common = {"name", "attributes", "fail"};
    static const std::set<std::string> file_only = {"after", "chunk"};
    std::string kind;
    for (const auto& [key, value] : object.items()) {
        (void)value;
        if (kinds.contains(key)) {
            if (!kind.empty()) Fail(where, "has both \"" + kind + "\" and \"" + key + "\"");
            kind = key;
        } else if (!common.contains(key) && !file_only.contains(key)) {
            Fail(where, "unknown key \"" + key + "\"");
        }
    }
    if (kind.empty()) Fail(where, "has none of \"entries\", \"text\", \"hex\" and \"size\"");

    if (object.contains("attributes")) {
        const std::uint64_t bits = UnsignedField(object, "attributes", where);
        if (bits > std::numeric_limits<std::uint32_t>::max()) Fail(where, "\"attributes\" exceed 32 bits");
        entry.attributes = static_cast<std::uint32_t>(bits);
    }

    if (kind == "entries") {
        entry.kind = ImageEntry::Kind::Directory;
        for (const char* key : {"after", "chunk"})
            if (object.contains(key))
                Fail(where, std::string("\"") + key + "\" is for files, not directories");
        if (object.contains("fail")) {
            if (FailValue(object, where) != "list") Fail(where, "a directory can only \"fail\": \"list\"");
            entry.fail_list = true;
        }
        if (depth >= kMaxDepth)
            Fail(where, "directories are nested more than " + std::to_string(kMaxDepth) + " deep");
        ParseListing(object, dir_path + entry.name + u"\\", entry, where, depth + 1);
        return entry;
    }

    entry.kind = ImageEntry::Kind::File;
    if (kind == "text") {
        if (!object.at("text").is_string()) Fail(where, "\"text\" is not a string");
        entry.bytes = object.at("text").get<std::string>();
    } else if (kind == "hex") {
        entry.bytes = ParseHex(object.at("hex"), where);
    } else {
        entry.generated = true;
        entry.size = UnsignedField(object, "size", where);
        if (entry.size > kMaxGeneratedSize) Fail(where, "\"size\" exceeds 2^53");
    }
    if (object.contains("fail")) {
        const std::string fail = FailValue(object, where);
        if (fail == "open")
            entry.fail_open = true;
        else if (fail == "read")
            entry.fail_read = true;
        else
            Fail(where, "a file can only \"fail\": \"open\" or \"read\"");
    }
    if (object.contains("after")) {
        if (!entry.fail_read) Fail(where, "\"after\" needs \"fail\": \"read\"");
        entry.reads_before_failure = UnsignedField(object, "after", where);
    }
    if (object.contains("chunk")) {
        entry.chunk = UnsignedField(object, "chunk", where);
        if (entry.chunk < 1) Fail(where, "\"chunk\" must be at least 1");
    }
    return entry;
}

void ParseListing(const json& object, const std::u16string& dir_path, ImageEntry& dir,
                  const std::string& where, std::size_t depth) {
    if (!object.contains("entries")) return;
    const json& entries = object.at("entries");
    if (!entries.is_array()) Fail(where, "\"entries\" is not an array");
    dir.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        dir.entries.push_back(ParseEntry(entries[i], dir_path, i, depth));
}

// Entries clash when their full paths match, and also when they differ only
// in a directory's closing "\": a file and a directory of the same name.
void Index(const ImageEntry& dir, const std::u16string& dir_path, DeviceImage& image,
           std::unordered_set<std::u16string>& named) {
    for (const ImageEntry& entry : dir.entries) {
        std::u16string path = dir_path + entry.name;
        const bool fresh_name = named.insert(path).second;
        if (entry.kind == ImageEntry::Kind::Directory) path += u'\\';
        if (!fresh_name || !image.by_path.emplace(path, &entry).second)
            throw ImageError("two entries give the path " + TraceText(dir_path + entry.name));
        if (entry.kind == ImageEntry::Kind::Directory) Index(entry, path, image, named);
    }
}

// The parser keeps the last of repeated keys; an image that repeats one is
// ambiguous, so it is refused instead. A pass of its own over the text: a
// parse callback would cost time quadratic in the length of a listing.
class RepeatedKeyCheck : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }
    bool start_object(std::size_t /*elements*/) override {
        (void)open_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        if (!open_.back().insert(key).second && repeated_.empty()) repeated_ = key;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t /*elements*/) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) override {
        return false;
    }

    const std::string& repeated() const { return repeated_; }

private:
    std::vector<std::set<std::string>> open_;
    std::string repeated_;
};

}  // namespace

std::uint32_t ImageEntry::ListedAttributes() const {
    if (kind == Kind::Directory) return FILE_ATTRIBUTE_DIRECTORY | attributes;
    const std::uint32_t bits = attributes & ~std::uint32_t{FILE_ATTRIBUTE_DIRECTORY};
    return bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL;
}

const ImageEntry* DeviceImage::FindDirectory(std::u16string_view pattern) const {
    if (pattern.empty() || pattern.back() != u'*') return nullptr;
    const auto found = by_path.find(std::u16string(pattern.substr(0, pattern.size() - 1)));
    if (found == by_path.end() || found->second->kind != ImageEntry::Kind::Directory) return nullptr;
    return found->second;
}

const ImageEntry* DeviceImage::FindFile(std::u16string_view path) const {
    const auto found = by_path.find(std::u16string(path));
    if (found == by_path.end() || found->second->kind != ImageEntry::Kind::File) return nullptr;
    return found->second;
}

DeviceImage ParseImage(std::string_view json_text) {
    json top;
    try {
        top = json::parse(json_text.begin(), json_text.end());
    } catch (const json::exception& error) {
        throw ImageError(std::string("not JSON: ") + error.what());
    }
    RepeatedKeyCheck check;
    (void)json::sax_parse(json_text.begin(), json_text.end(), &check);
    if (!check.repeated().empty()) throw ImageError("a key is repeated: \"" + check.repeated() + "\"");

    const std::string where = "the root";
    if (!top.is_object()) Fail(where, "is not an object");
    for (const auto& [key, value] : top.items()) {
        (void)value;
        if (key != "connect" && key != "fail" && key != "entries") Fail(where, "unknown key \"" + key + "\"");
    }

    DeviceImage image;
    image.root = std::make_unique<ImageEntry>();
    if (top.contains("connect")) {
        const json& connect = top.at("connect");
        if (!connect.is_number_integer()) Fail(where, "\"connect\" is not an integer");
        const bool fits = connect.is_number_unsigned()
                              ? connect.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                              : connect.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min();
        if (!fits) Fail(where, "\"connect\" is outside the signed 32-bit range");
        image.connect = static_cast<std::int32_t>(connect.get<std::int64_t>());
    }
    if (top.contains("fail")) {
        if (FailValue(top, where) != "list") Fail(where, "the root can only \"fail\": \"list\"");
        image.root->fail_list = true;
    }
    ParseListing(top, u"\\", *image.root, where, 0);

    (void)image.by_path.emplace(u"\\", image.root.get());
    std::unordered_set<std::u16string> named;
    Index(*image.root, u"\\", image, named);
    return image;
}

}  // namespace emulated
