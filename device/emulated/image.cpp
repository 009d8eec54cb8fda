#include "device/emulated/image.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bitset>
#include <limits>
#include <optional>

#include "device/emulated/image_index.h"
#include "device/emulated/trace.h"
#include "host/utf16.h"

namespace emulated {

namespace {

// An image is read from the parser's events, and no tree of JSON values is
// ever built: such a tree takes tens of times the text, most of all for what
// no image may hold (arrays nested millions deep under a key no entry knows).
// The text is read twice by the same reader. The first reading judges every
// rule and keeps nothing of an entry once it has closed but one more in its
// listing's count; the second builds the entries into listings of exactly the
// size counted. So the room reserved is that of entries that were read and
// keep the rules, and what an image holds while it is read is its entries and
// little more, whether it is accepted or refused. A value that stands where
// the format has none is refused at once, before anything in it is read.

using nlohmann::json;
using Kind = ImageEntry::Kind;
using Fault = ImageEntry::Fault;

[[noreturn]] void Fail(const std::string& where, const std::string& why) {
    throw ImageError(where + ": " + why);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The names pick gives, quoted: "a", "a or b", "a, b or c", as last joins them.
template <typename Items, typename Pick>
std::string Listed(const Items& items, const char* last, Pick pick) {
    std::vector<std::string> names;
    for (const auto& item : items)
        if (const char* name = pick(item)) names.push_back(Quoted(name));
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? std::string(" ") + last + " " : ", ";
        text += names[i];
    }
    return text;
}

// Where a key or a fault may stand.
enum Holder : unsigned { kRoot = 1U, kDirectory = 2U, kFile = 4U, kEntry = kDirectory | kFile };

const char* HolderText(Holder holder) {
    return holder == kRoot ? "the root" : holder == kDirectory ? "a directory" : "a file";
}

// The values of "fail": what each makes fail, and where.
struct FaultRule {
    const char* name;
    Fault fault;
    unsigned holders;
};
constexpr FaultRule kFaults[] = {
    {"list", Fault::List, kRoot | kDirectory},
    {"open", Fault::Open, kFile},
    {"read", Fault::Read, kFile},
    {"count", Fault::Count, kFile},
};

constexpr unsigned Faults(std::initializer_list<Fault> faults) {
    unsigned set = 0;
    for (const Fault fault : faults) set |= 1U << static_cast<unsigned>(fault);
    return set;
}

// A value as the parser hands it over.
struct Value {
    enum class Type { Null, Boolean, Integer, Float, String, Array, Object };
    explicit Value(Type of) : type(of) {}

    Type type;
    bool boolean = false;
    bool negative = false;        // an integer below 0
    std::uint64_t magnitude = 0;  // an integer's distance from 0
    std::string text;             // a string, moved from the parser, not copied
};

std::optional<std::uint64_t> NonNegative(const Value& value) {
    if (value.type != Value::Type::Integer || value.negative) return std::nullopt;
    return value.magnitude;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes the digits spell, or why they spell none.
const char* ParseHex(const std::string& digits, std::string& bytes) {
    if (digits.size() % 2 != 0) return "\"hex\" has an odd number of digits";
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return "\"hex\" holds a character that is not a hex digit";
        bytes += static_cast<char>(high * 16 + low);
    }
    return nullptr;
}

class ImageReader;
struct KeyRule;
// More than the format has keys, so that a new one needs no other change.
constexpr std::size_t kMostKeys = 32;

// The root or an entry, while it is open.
struct Frame {
    enum class Inside { Keys, Listing, NameUnits };

    ImageEntry entry;
    std::size_t index = 0;             // in its directory's listing
    std::size_t listed = 0;            // entries closed in its own listing
    std::size_t listing = 0;           // which listing of the image its own is
    std::bitset<kMostKeys> keys;       // those met so far, by their place in kKeys
    const KeyRule* pending = nullptr;  // the key whose value comes next
    const KeyRule* kind = nullptr;     // the key that makes it a directory or a file
    const FaultRule* fault = nullptr;  // as "fail" names it; null for a name no rule has
    Inside inside = Inside::Keys;
    bool named = false;          // the name is read and keeps the rules
    bool unterminated = false;   // the name fills its listing record, with no zero
    std::size_t name_units = 0;  // of a name given as units, every one counted
};

// The reader, in one of its two readings.
class ImageReader : public nlohmann::json_sax<json> {
public:
    enum class Reading { Count, Build };

    ImageReader(Reading reading, std::vector<std::size_t> listing_sizes)
        : reading_(reading), listing_sizes_(std::move(listing_sizes)) {
        frames_.reserve(kMaxDepth + 2);
    }

    // Reads the text; throws the first refusal, a syntax error before any.
    void Read(std::string_view text);
    std::vector<std::size_t> TakeListingSizes() { return std::move(listing_sizes_); }
    // The image read, once the building reading has ended.
    DeviceImage Take();

    bool null() override { return Deliver(Value(Value::Type::Null)); }
    bool boolean(bool value) override {
        Value truth(Value::Type::Boolean);
        truth.boolean = value;
        return Deliver(std::move(truth));
    }
    bool number_integer(number_integer_t value) override {
        Value integer(Value::Type::Integer);
        integer.negative = value < 0;
        // The distance from 0 of the lowest value too, computed without overflow.
        integer.magnitude = integer.negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
        return Deliver(std::move(integer));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Value integer(Value::Type::Integer);
        integer.magnitude = value;
        return Deliver(std::move(integer));
    }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return Deliver(Value(Value::Type::Float));
    }
    bool string(string_t& value) override {
        Value text(Value::Type::String);
        text.text = std::move(value);
        return Deliver(std::move(text));
    }
    bool start_object(std::size_t /*elements*/) override { return Deliver(Value(Value::Type::Object)); }
    bool start_array(std::size_t /*elements*/) override { return Deliver(Value(Value::Type::Array)); }
    bool key(string_t& key) override {
        return Judged([&] { Key(key); });
    }
    bool end_object() override {
        return Judged([&] {
            if (frames_.size() == 1)
                CloseRoot();
            else
                CloseEntry();
        });
    }
    bool end_array() override {
        return Judged([&] { EndArray(); });
    }
    bool binary(binary_t& /*value*/) override { return true; }  // no JSON text holds one
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) override {
        throw ImageError(std::string("not JSON: ") + error.what());
    }

    // What the keys' rules read values with.
    std::string Where() const { return EntryWhere(frames_.size() - 1); }
    std::string NamePlace() const { return PlaceWhere(frames_.back().index, frames_.size() - 2); }
    std::uint64_t Unsigned(const Value& value) const;
    // The string's bytes, taken rather than copied: a file's text may be
    // most of the image.
    std::string TakeText(Value&& value) const;
    void NameGiven(std::size_t length);
    void OpenListing();
    void SetConnect(std::int32_t connect) { connect_ = connect; }

private:
    // A refusal is kept, not thrown, so that the parser still reads the rest
    // of the text: a syntax error anywhere comes first.
    template <typename Step>
    bool Judged(Step step) {
        if (refusal_) return true;
        try {
            step();
        } catch (const ImageError& refusal) {
            refusal_ = refusal;
        }
        return true;
    }
    bool Deliver(Value&& value) {
        return Judged([&] { Arrive(value); });
    }
    void Arrive(Value& value);
    void Field(Value& value);
    void Key(const std::string& key);
    void EndArray();
    void CloseEntry();
    void CloseRoot();
    void JudgeFault(Frame& frame, Holder holder) const;
    void RefuseLongName(std::size_t length, bool unterminated) const;
    std::string KeyText() const;

    std::string EntryWhere(std::size_t frame) const;
    std::string PlaceWhere(std::size_t index, std::size_t directory) const;
    std::string DirectoryWhere(std::size_t frame) const;
    std::optional<std::u16string> KnownPath(std::size_t frame) const;

    Reading reading_;
    std::vector<Frame> frames_;  // the root, then each entry open within it
    std::vector<std::size_t> listing_sizes_;
    std::size_t listings_opened_ = 0;
    std::size_t entries_ = 0;
    std::int32_t connect_ = 0;
    std::unique_ptr<ImageEntry> root_;
    std::optional<ImageError> refusal_;
};

// The keys of the format, each with where it may stand, the kind of entry it
// makes one, the faults it needs, and how its value is read.
struct KeyRule {
    const char* name;
    unsigned holders;
    std::optional<Kind> kind;
    unsigned needs;  // Faults() of which the entry must have one; 0 for none
    void (*read)(ImageReader& reader, ImageEntry& entry, Frame& frame, Value& value);
};

constexpr KeyRule kKeys[] = {
    {"name", kEntry, std::nullopt, 0,
     [](ImageReader& reader, ImageEntry& entry, Frame& frame, Value& value) {
         if (value.type == Value::Type::String) {
             // The parser has already refused text that is not UTF-8.
             auto units = utf16::FromUtf8(value.text);
             if (!units) Fail(reader.NamePlace(), "\"name\" is not UTF-8");
             entry.name = std::move(*units);
             reader.NameGiven(entry.name.size());
         } else if (value.type == Value::Type::Array) {
             frame.inside = Frame::Inside::NameUnits;
         } else {
             Fail(reader.NamePlace(), "\"name\" is neither a string nor an array of units");
         }
     }},
    {"entries", kRoot | kDirectory, Kind::Directory, 0,
     [](ImageReader& reader, ImageEntry& /*entry*/, Frame& frame, Value& value) {
         if (value.type != Value::Type::Array) Fail(reader.Where(), "\"entries\" is not an array");
         frame.inside = Frame::Inside::Listing;
         reader.OpenListing();
     }},
    {"text", kFile, Kind::File, 0,
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         entry.bytes = reader.TakeText(std::move(value));
     }},
    {"hex", kFile, Kind::File, 0,
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         if (const char* why = ParseHex(reader.TakeText(std::move(value)), entry.bytes))
             Fail(reader.Where(), why);
     }},
    {"size", kFile, Kind::File, 0,
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         entry.size = reader.Unsigned(value);
         if (entry.size > kMaxGeneratedSize) Fail(reader.Where(), "\"size\" exceeds 2^53");
         entry.generated = true;
     }},
    {"attributes", kEntry, std::nullopt, 0,
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         const std::uint64_t bits = reader.Unsigned(value);
         if (bits > std::numeric_limits<std::uint32_t>::max())
             Fail(reader.Where(), "\"attributes\" exceed 32 bits");
         entry.attributes = static_cast<std::uint32_t>(bits);
     }},
    {"fail", kRoot | kEntry, std::nullopt, 0,
     [](ImageReader& reader, ImageEntry& /*entry*/, Frame& frame, Value& value) {
         const std::string name = reader.TakeText(std::move(value));
         for (const FaultRule& rule : kFaults)
             if (name == rule.name) frame.fault = &rule;
     }},
    {"after", kFile, std::nullopt, Faults({Fault::Read, Fault::Count}),
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         entry.reads_before_failure = reader.Unsigned(value);
     }},
    {"chunk", kFile, std::nullopt, 0,
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         entry.chunk = reader.Unsigned(value);
         if (entry.chunk < 1) Fail(reader.Where(), "\"chunk\" must be at least 1");
     }},
    {"connect", kRoot, std::nullopt, 0,
     [](ImageReader& reader, ImageEntry& /*entry*/, Frame& /*frame*/, Value& value) {
         if (value.type != Value::Type::Integer) Fail(reader.Where(), "\"connect\" is not an integer");
         const std::uint64_t lowest = std::uint64_t{1} << 31;
         if (value.magnitude > (value.negative ? lowest : lowest - 1))
             Fail(reader.Where(), "\"connect\" is outside the signed 32-bit range");
         reader.SetConnect(value.negative
                               ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value.magnitude))
                               : static_cast<std::int32_t>(value.magnitude));
     }},
    {"excess", kFile, std::nullopt, Faults({Fault::Count}),
     [](ImageReader& reader, ImageEntry& entry, Frame& /*frame*/, Value& value) {
         const std::uint64_t bytes = reader.Unsigned(value);
         if (bytes < 1 || bytes > std::numeric_limits<std::uint32_t>::max())
             Fail(reader.Where(), "\"excess\" must be from 1 to 4294967295");
         entry.excess = static_cast<std::uint32_t>(bytes);
     }},
    {"unterminated", kEntry, std::nullopt, 0,
     [](ImageReader& reader, ImageEntry& /*entry*/, Frame& frame, Value& value) {
         if (value.type != Value::Type::Boolean)
             Fail(reader.Where(), "\"unterminated\" is neither true nor false");
         frame.unterminated = value.boolean;
     }},
};
static_assert(std::size(kKeys) <= kMostKeys, "a place in a frame's set for each key");

std::size_t PlaceOf(const KeyRule& rule) {
    return static_cast<std::size_t>(&rule - kKeys);
}

constexpr std::size_t PlaceOf(std::string_view name) {
    std::size_t place = 0;
    while (place < std::size(kKeys) && name != kKeys[place].name) ++place;
    return place;
}
constexpr std::size_t kNameKey = PlaceOf("name");
constexpr std::size_t kFailKey = PlaceOf("fail");

void ImageReader::Read(std::string_view text) {
    (void)json::sax_parse(text.begin(), text.end(), this);
    if (refusal_) throw ImageError(*refusal_);
}

// Where a message places an entry: by its path while every name down to it
// is known, else by its place in its directory's listing ("entry 2 of \d\").
std::string ImageReader::EntryWhere(std::size_t frame) const {
    if (frame == 0) return "the root";
    if (const auto path = KnownPath(frame)) return "entry " + TraceText(*path);
    return PlaceWhere(frames_[frame].index, frame - 1);
}

std::string ImageReader::PlaceWhere(std::size_t index, std::size_t directory) const {
    return "entry " + std::to_string(index) + " of " + DirectoryWhere(directory);
}

std::string ImageReader::DirectoryWhere(std::size_t frame) const {
    if (frame == 0) return TraceText(u"\\");
    if (const auto path = KnownPath(frame)) return TraceText(*path + u"\\");
    return EntryWhere(frame);
}

std::optional<std::u16string> ImageReader::KnownPath(std::size_t frame) const {
    std::u16string path;
    for (std::size_t i = 1; i <= frame; ++i) {
        if (!frames_[i].named) return std::nullopt;
        path += u'\\';
        path += frames_[i].entry.name;
    }
    return path;
}

void ImageReader::Arrive(Value& value) {
    if (frames_.empty()) {
        if (value.type != Value::Type::Object) Fail("the root", "is not an object");
        frames_.emplace_back();
        return;
    }
    Frame& top = frames_.back();
    switch (top.inside) {
        case Frame::Inside::Listing: {
            if (value.type != Value::Type::Object)
                Fail(PlaceWhere(top.listed, frames_.size() - 1), "is not an object");
            const std::size_t index = top.listed;
            frames_.emplace_back().index = index;
            return;
        }
        case Frame::Inside::NameUnits: {
            const auto unit = NonNegative(value);
            if (!unit || *unit < 1 || *unit > 0xFFFF)
                Fail(NamePlace(), "\"name\" units must be integers from 1 to 65535");
            if (top.entry.name.size() < MAX_PATH) top.entry.name += static_cast<char16_t>(*unit);
            ++top.name_units;
            return;
        }
        case Frame::Inside::Keys:
            Field(value);
            return;
    }
}

void ImageReader::Field(Value& value) {
    Frame& frame = frames_.back();
    const KeyRule* rule = frame.pending;
    if (rule == nullptr) return;
    rule->read(*this, frame.entry, frame, value);
    frame.pending = nullptr;
}

std::string ImageReader::KeyText() const {
    return Quoted(frames_.back().pending->name);
}

std::uint64_t ImageReader::Unsigned(const Value& value) const {
    const auto number = NonNegative(value);
    if (!number) Fail(Where(), KeyText() + " is not a non-negative integer");
    return *number;
}

std::string ImageReader::TakeText(Value&& value) const {
    if (value.type != Value::Type::String) Fail(Where(), KeyText() + " is not a string");
    return std::move(value.text);
}

// A name takes at most kMaxNameUnits, so that its listing record holds it and
// its zero, or, "unterminated", all MAX_PATH units of the record. Until the
// entry closes, "unterminated" may still come, so a name is first held to the
// larger limit.
void ImageReader::RefuseLongName(std::size_t length, bool unterminated) const {
    if (length > (unterminated ? MAX_PATH : kMaxNameUnits))
        Fail(NamePlace(), "\"name\" is " + std::to_string(length) + " units long, more than " +
                              std::to_string(kMaxNameUnits));
}

void ImageReader::NameGiven(std::size_t length) {
    Frame& frame = frames_.back();
    if (length == 0) Fail(NamePlace(), "\"name\" is empty");
    if (frame.entry.name.find(u'\0') != std::u16string::npos) Fail(NamePlace(), "\"name\" holds a zero unit");
    RefuseLongName(length, true);
    frame.named = true;
}

// Listings are told apart by the order they open in, which both readings
// meet alike, being one reader over one text.
void ImageReader::OpenListing() {
    Frame& frame = frames_.back();
    frame.listing = listings_opened_++;
    if (reading_ == Reading::Count)
        listing_sizes_.push_back(0);
    else
        frame.entry.entries.reserve(listing_sizes_[frame.listing]);
}

void ImageReader::Key(const std::string& key) {
    Frame& frame = frames_.back();
    const bool root = frames_.size() == 1;
    const auto* const rule = std::find_if(std::begin(kKeys), std::end(kKeys),
                                          [&](const KeyRule& candidate) { return key == candidate.name; });
    if (rule == std::end(kKeys) || (rule->holders & (root ? kRoot : kEntry)) == 0)
        Fail(Where(), "unknown key " + Quoted(key));
    if (frame.keys.test(PlaceOf(*rule))) Fail(Where(), "a key is repeated: " + Quoted(key));
    if (rule->kind && !root) {
        if (frame.kind != nullptr) {
            // Named in the order of the alphabet, whichever came first.
            const std::string other = frame.kind->name;
            const auto [first, second] = std::minmax(other, key);
            Fail(Where(), "has both " + Quoted(first) + " and " + Quoted(second));
        }
        // The root's listing holds the entries of depth 0.
        if (*rule->kind == Kind::Directory && frames_.size() - 2 >= kMaxDepth)
            Fail(Where(), "directories are nested more than " + std::to_string(kMaxDepth) + " deep");
        frame.kind = rule;
    }
    frame.keys.set(PlaceOf(*rule));
    frame.pending = rule;
}

void ImageReader::EndArray() {
    Frame& top = frames_.back();
    const bool name = top.inside == Frame::Inside::NameUnits;
    top.inside = Frame::Inside::Keys;
    if (name) NameGiven(top.name_units);
}

void ImageReader::JudgeFault(Frame& frame, Holder holder) const {
    if (!frame.keys.test(kFailKey)) return;
    if (frame.fault == nullptr || (frame.fault->holders & holder) == 0)
        Fail(Where(), std::string(HolderText(holder)) +
                          " can only \"fail\": " + Listed(kFaults, "or", [holder](const FaultRule& rule) {
                              return (rule.holders & holder) != 0 ? rule.name : nullptr;
                          }));
    frame.entry.fault = frame.fault->fault;
}

void ImageReader::CloseEntry() {
    Frame& frame = frames_.back();
    ImageEntry& entry = frame.entry;
    if (!frame.keys.test(kNameKey)) Fail(NamePlace(), "has no \"name\"");
    const std::size_t length = entry.name.size();
    if (frame.unterminated && length != MAX_PATH)
        Fail(NamePlace(), "an \"unterminated\" name takes all " + std::to_string(MAX_PATH) + " units, not " +
                              std::to_string(length));
    RefuseLongName(length, frame.unterminated);
    if (frame.kind == nullptr)
        Fail(Where(), "has none of " + Listed(kKeys, "and", [](const KeyRule& rule) {
                          return rule.kind ? rule.name : nullptr;
                      }));
    entry.kind = *frame.kind->kind;
    const Holder holder = entry.kind == Kind::Directory ? kDirectory : kFile;
    for (const KeyRule& rule : kKeys)
        if (frame.keys.test(PlaceOf(rule)) && (rule.holders & holder) == 0)
            Fail(Where(), Quoted(rule.name) + (holder == kDirectory ? " is for files, not directories"
                                                                    : " is for directories, not files"));
    JudgeFault(frame, holder);
    for (const KeyRule& rule : kKeys)
        if (frame.keys.test(PlaceOf(rule)) && rule.needs != 0 && (rule.needs & Faults({entry.fault})) == 0)
            Fail(Where(),
                 Quoted(rule.name) + " needs \"fail\": " + Listed(kFaults, "or", [&](const FaultRule& f) {
                     return (rule.needs & Faults({f.fault})) != 0 ? f.name : nullptr;
                 }));
    Frame& directory = frames_[frames_.size() - 2];
    ++directory.listed;
    if (reading_ == Reading::Build) {
        directory.entry.entries.push_back(std::move(entry));
        ++entries_;
    } else {
        ++listing_sizes_[directory.listing];
    }
    frames_.pop_back();
}

void ImageReader::CloseRoot() {
    JudgeFault(frames_.back(), kRoot);
    root_ = std::make_unique<ImageEntry>(std::move(frames_.back().entry));
    frames_.pop_back();
}

DeviceImage ImageReader::Take() {
    DeviceImage image;
    image.connect = connect_;
    image.root = std::move(root_);
    image.by_path = IndexImage(*image.root, entries_);
    return image;
}

}  // namespace

std::uint32_t ImageEntry::ListedAttributes() const {
    if (kind == Kind::Directory) return FILE_ATTRIBUTE_DIRECTORY | attributes;
    const std::uint32_t bits = attributes & ~std::uint32_t{FILE_ATTRIBUTE_DIRECTORY};
    return bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL;
}

DeviceImage ParseImage(std::string_view json_text) {
    ImageReader counting(ImageReader::Reading::Count, {});
    counting.Read(json_text);
    ImageReader building(ImageReader::Reading::Build, counting.TakeListingSizes());
    building.Read(json_text);
    return building.Take();
}

}  // namespace emulated
