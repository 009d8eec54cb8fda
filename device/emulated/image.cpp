#include "device/emulated/image.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

#include "device/emulated/trace.h"
#include "host/utf16.h"

namespace emulated {

namespace {

// An image is read from the parser's events, and no tree of JSON values is
// ever built: such a tree takes tens of times the text, most of all for what
// no image may hold (arrays nested millions deep under a key no entry knows).
// A first pass counts each listing's entries; the second builds the entries
// into listings of exactly that size and refuses a value at once wherever the
// format has no place for it. So what an image holds while it is read is its
// entries and little more, whether it is accepted or refused.

using nlohmann::json;

[[noreturn]] void Fail(const std::string& where, const std::string& why) {
    throw ImageError(where + ": " + why);
}

// Both passes meet a syntax error alike, and no JSON text holds binary values.
class Events : public nlohmann::json_sax<json> {
public:
    bool binary(binary_t& /*value*/) override { return true; }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) override {
        throw ImageError(std::string("not JSON: ") + error.what());
    }
};

// Directories nest at most this deep, so that indexing, which recurses once
// per level, stays well within the stack. The tool's paths end below about
// 130 levels anyway.
constexpr std::size_t kMaxDepth = 256;

// The first pass: how many entries each listing holds, in the order the
// listings open. It holds a depth, the listings open, the entries open in
// them and one count a listing. Counted are the objects directly in a listing
// that hold a "name" and one of the keys that make an entry a directory or a
// file: no other value can be an entry, and the text of those two keys is
// each counted object's own, so the room reserved from these counts is
// bounded by the image's size, whatever stands in its listings. One nested
// deeper than any image may nest is not counted: the second pass refuses the
// image before it gets there.
class ListingSizes : public Events {
public:
    bool null() override { return Scalar(); }
    bool boolean(bool /*value*/) override { return Scalar(); }
    bool number_integer(number_integer_t /*value*/) override { return Scalar(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return Scalar(); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return Scalar(); }
    bool string(string_t& /*value*/) override { return Scalar(); }
    bool start_object(std::size_t /*elements*/) override {
        listing_next_ = false;
        ++depth_;
        if (InListing(depth_ - 1)) open_entries_.push_back({depth_, open_.back().index});
        return true;
    }
    bool key(string_t& key) override {
        listing_next_ = key == "entries";
        if (!open_entries_.empty() && open_entries_.back().depth == depth_) {
            OpenEntry& entry = open_entries_.back();
            entry.named = entry.named || key == "name";
            entry.kind = entry.kind || key == "entries" || key == "text" || key == "hex" || key == "size";
        }
        return true;
    }
    bool end_object() override {
        if (!open_entries_.empty() && open_entries_.back().depth == depth_) {
            const OpenEntry entry = open_entries_.back();
            open_entries_.pop_back();
            if (entry.named && entry.kind) ++sizes_[entry.listing];
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        const bool listing = listing_next_;
        listing_next_ = false;
        ++depth_;
        if (listing && open_.size() <= kMaxDepth) {
            open_.push_back({depth_, sizes_.size()});
            sizes_.push_back(0);
        }
        return true;
    }
    bool end_array() override {
        if (!open_.empty() && open_.back().depth == depth_) open_.pop_back();
        --depth_;
        return true;
    }

    std::vector<std::size_t> Take() { return std::move(sizes_); }

private:
    bool Scalar() {
        listing_next_ = false;
        return true;
    }
    // Whether a value at this depth stands directly in a listing.
    bool InListing(std::size_t depth) const { return !open_.empty() && open_.back().depth == depth; }

    struct OpenListing {
        std::size_t depth;
        std::size_t index;
    };
    struct OpenEntry {
        std::size_t depth;
        std::size_t listing;
        bool named = false;
        bool kind = false;
    };
    std::size_t depth_ = 0;
    bool listing_next_ = false;
    std::vector<OpenListing> open_;
    std::vector<OpenEntry> open_entries_;
    std::vector<std::size_t> sizes_;
};

// The keys of the format, in one list: a set of keys holds each as the bit
// of its place there.
enum class Key {
    Name,
    Entries,
    Text,
    Hex,
    Size,
    Attributes,
    Fail,
    After,
    Chunk,
    Connect,
    Excess,
    Unterminated
};
constexpr const char* kKeyNames[] = {"name", "entries", "text",  "hex",     "size",   "attributes",
                                     "fail", "after",   "chunk", "connect", "excess", "unterminated"};
static_assert(std::size(kKeyNames) == static_cast<std::size_t>(Key::Unterminated) + 1, "a name for each key");

constexpr std::uint32_t Bit(Key key) {
    return 1U << static_cast<unsigned>(key);
}

template <typename... Keys>
constexpr std::uint32_t KeySet(Keys... keys) {
    return (Bit(keys) | ...);
}

bool Has(std::uint32_t keys, Key key) {
    return (keys & Bit(key)) != 0;
}

// An entry is one of a directory (entries) and a file (text, hex or size).
constexpr std::uint32_t kKinds = KeySet(Key::Entries, Key::Text, Key::Hex, Key::Size);
constexpr std::uint32_t kRootKeys = KeySet(Key::Connect, Key::Fail, Key::Entries);
constexpr std::uint32_t kEntryKeys = kKinds | KeySet(Key::Name, Key::Attributes, Key::Fail, Key::After,
                                                     Key::Chunk, Key::Excess, Key::Unterminated);

std::optional<Key> KeyNamed(const std::string& text) {
    for (std::size_t k = 0; k < std::size(kKeyNames); ++k)
        if (text == kKeyNames[k]) return static_cast<Key>(k);
    return std::nullopt;
}

std::string KeyText(Key key) {
    return kKeyNames[static_cast<std::size_t>(key)];
}

// The first key of a set, in the order of the list.
Key FirstKeyOf(std::uint32_t keys) {
    std::size_t k = 0;
    while (k + 1 < std::size(kKeyNames) && (keys & (1U << k)) == 0) ++k;
    return static_cast<Key>(k);
}

std::string Quoted(const std::string& key) {
    return "\"" + key + "\"";
}

// A value as the parser hands it over.
struct Value {
    enum class Type { Null, Boolean, Integer, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    bool negative = false;        // an integer below 0
    std::uint64_t magnitude = 0;  // an integer's distance from 0
    std::string* text = nullptr;  // a string's bytes, which may be taken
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

// The second pass: the entries themselves. An entry's own rules are judged
// when it closes, once all of its keys are known; a value of the wrong kind
// is refused as it comes, before anything in it is read.
class ImageBuilder : public Events {
public:
    explicit ImageBuilder(std::vector<std::size_t> listing_sizes) : listing_sizes_(std::move(listing_sizes)) {
        frames_.reserve(kMaxDepth + 2);
    }

    bool null() override { return Arrive({Value::Type::Null}); }
    bool boolean(bool value) override {
        Value truth{Value::Type::Boolean};
        truth.boolean = value;
        return Arrive(truth);
    }
    bool number_integer(number_integer_t value) override {
        Value integer{Value::Type::Integer};
        integer.negative = value < 0;
        // The distance from 0 of the lowest value too, computed without overflow.
        integer.magnitude = integer.negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
        return Arrive(integer);
    }
    bool number_unsigned(number_unsigned_t value) override {
        Value integer{Value::Type::Integer};
        integer.magnitude = value;
        return Arrive(integer);
    }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return Arrive({Value::Type::Float});
    }
    bool string(string_t& value) override {
        Value text{Value::Type::String};
        text.text = &value;
        return Arrive(text);
    }
    bool start_object(std::size_t /*elements*/) override { return Arrive({Value::Type::Object}); }
    bool start_array(std::size_t /*elements*/) override { return Arrive({Value::Type::Array}); }
    bool key(string_t& key) override;
    bool end_object() override;
    bool end_array() override;

    // The image read, once the parse has ended without a refusal.
    DeviceImage Take();

private:
    enum class Inside { Keys, Listing, NameUnits };

    // The root or an entry, while it is open.
    struct Frame {
        ImageEntry entry;
        std::size_t index = 0;       // in its directory's listing
        std::uint32_t keys = 0;      // those met so far
        std::optional<Key> pending;  // the key whose value comes next
        Inside inside = Inside::Keys;
        bool named = false;          // the name is read and keeps the rules
        bool unterminated = false;   // the name fills its listing record, with no zero
        std::size_t name_units = 0;  // of a name given as units, every one counted
        std::string fail;            // judged when the kind of entry is known
    };

    bool Arrive(const Value& value);
    void Field(Frame& frame, const Value& value);
    std::uint64_t Unsigned(Key key, const Value& value) const;
    std::string Text(Key key, const Value& value) const;
    void NameGiven(Frame& frame, std::size_t length);
    void CloseEntry();
    void CloseRoot();

    std::string Where() const { return EntryWhere(frames_.size() - 1); }
    std::string EntryWhere(std::size_t frame) const;
    std::string PlaceWhere(std::size_t index, std::size_t directory) const;
    std::string DirectoryWhere(std::size_t frame) const;
    std::optional<std::u16string> KnownPath(std::size_t frame) const;

    std::vector<Frame> frames_;  // the root, then each entry open within it
    std::vector<std::size_t> listing_sizes_;
    std::size_t listings_opened_ = 0;
    std::size_t entries_ = 0;
    std::int32_t connect_ = 0;
    std::unique_ptr<ImageEntry> root_;
};

// Where a message places an entry: by its path while every name down to it
// is known, else by its place in its directory's listing ("entry 2 of \d\").
std::string ImageBuilder::EntryWhere(std::size_t frame) const {
    if (frame == 0) return "the root";
    if (const auto path = KnownPath(frame)) return "entry " + TraceText(*path);
    return PlaceWhere(frames_[frame].index, frame - 1);
}

std::string ImageBuilder::PlaceWhere(std::size_t index, std::size_t directory) const {
    return "entry " + std::to_string(index) + " of " + DirectoryWhere(directory);
}

std::string ImageBuilder::DirectoryWhere(std::size_t frame) const {
    if (frame == 0) return TraceText(u"\\");
    if (const auto path = KnownPath(frame)) return TraceText(*path + u"\\");
    return EntryWhere(frame);
}

std::optional<std::u16string> ImageBuilder::KnownPath(std::size_t frame) const {
    std::u16string path;
    for (std::size_t i = 1; i <= frame; ++i) {
        if (!frames_[i].named) return std::nullopt;
        path += u'\\';
        path += frames_[i].entry.name;
    }
    return path;
}

bool ImageBuilder::Arrive(const Value& value) {
    if (frames_.empty()) {
        if (value.type != Value::Type::Object) Fail("the root", "is not an object");
        frames_.emplace_back();
        return true;
    }
    Frame& top = frames_.back();
    switch (top.inside) {
        case Inside::Listing:
            if (value.type != Value::Type::Object)
                Fail(PlaceWhere(top.entry.entries.size(), frames_.size() - 1), "is not an object");
            frames_.emplace_back();
            frames_.back().index = frames_[frames_.size() - 2].entry.entries.size();
            return true;
        case Inside::NameUnits: {
            const auto unit = NonNegative(value);
            if (!unit || *unit < 1 || *unit > 0xFFFF)
                Fail(PlaceWhere(top.index, frames_.size() - 2),
                     "\"name\" units must be integers from 1 to 65535");
            if (top.entry.name.size() < MAX_PATH) top.entry.name += static_cast<char16_t>(*unit);
            ++top.name_units;
            return true;
        }
        case Inside::Keys:
            Field(top, value);
            return true;
    }
    return true;
}

void ImageBuilder::Field(Frame& frame, const Value& value) {
    if (!frame.pending) return;
    const Key key = *frame.pending;
    frame.pending.reset();
    ImageEntry& entry = frame.entry;
    const bool text = value.type == Value::Type::String;
    switch (key) {
        case Key::Name:
            if (text) {
                // The parser has already refused text that is not UTF-8.
                auto units = utf16::FromUtf8(*value.text);
                if (!units) Fail(PlaceWhere(frame.index, frames_.size() - 2), "\"name\" is not UTF-8");
                entry.name = std::move(*units);
                NameGiven(frame, entry.name.size());
            } else if (value.type == Value::Type::Array) {
                frame.inside = Inside::NameUnits;
            } else {
                Fail(PlaceWhere(frame.index, frames_.size() - 2),
                     "\"name\" is neither a string nor an array of units");
            }
            return;
        case Key::Entries:
            if (value.type != Value::Type::Array) Fail(Where(), "\"entries\" is not an array");
            frame.inside = Inside::Listing;
            if (listings_opened_ < listing_sizes_.size())
                entry.entries.reserve(listing_sizes_[listings_opened_]);
            ++listings_opened_;
            return;
        case Key::Text:
            entry.bytes = Text(key, value);
            return;
        case Key::Hex:
            if (const char* why = ParseHex(Text(key, value), entry.bytes)) Fail(Where(), why);
            return;
        case Key::Size:
            entry.size = Unsigned(key, value);
            if (entry.size > kMaxGeneratedSize) Fail(Where(), "\"size\" exceeds 2^53");
            entry.generated = true;
            return;
        case Key::Attributes: {
            const std::uint64_t bits = Unsigned(key, value);
            if (bits > std::numeric_limits<std::uint32_t>::max())
                Fail(Where(), "\"attributes\" exceed 32 bits");
            entry.attributes = static_cast<std::uint32_t>(bits);
            return;
        }
        case Key::Fail:
            frame.fail = Text(key, value);
            return;
        case Key::After:
            entry.reads_before_failure = Unsigned(key, value);
            return;
        case Key::Chunk:
            entry.chunk = Unsigned(key, value);
            if (entry.chunk < 1) Fail(Where(), "\"chunk\" must be at least 1");
            return;
        case Key::Excess: {
            const std::uint64_t bytes = Unsigned(key, value);
            if (bytes < 1 || bytes > std::numeric_limits<std::uint32_t>::max())
                Fail(Where(), "\"excess\" must be from 1 to 4294967295");
            entry.excess = static_cast<std::uint32_t>(bytes);
            return;
        }
        case Key::Unterminated:
            if (value.type != Value::Type::Boolean)
                Fail(Where(), "\"unterminated\" is neither true nor false");
            frame.unterminated = value.boolean;
            return;
        case Key::Connect: {
            if (value.type != Value::Type::Integer) Fail(Where(), "\"connect\" is not an integer");
            const std::uint64_t lowest = std::uint64_t{1} << 31;
            if (value.magnitude > (value.negative ? lowest : lowest - 1))
                Fail(Where(), "\"connect\" is outside the signed 32-bit range");
            connect_ = value.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value.magnitude))
                                      : static_cast<std::int32_t>(value.magnitude);
            return;
        }
    }
}

// The string's bytes, taken from the parser rather than copied: a file's text
// may be most of the image.
std::string ImageBuilder::Text(Key key, const Value& value) const {
    if (value.type != Value::Type::String) Fail(Where(), Quoted(KeyText(key)) + " is not a string");
    return std::move(*value.text);
}

std::uint64_t ImageBuilder::Unsigned(Key key, const Value& value) const {
    const auto number = NonNegative(value);
    if (!number) Fail(Where(), Quoted(KeyText(key)) + " is not a non-negative integer");
    return *number;
}

void ImageBuilder::NameGiven(Frame& frame, std::size_t length) {
    std::string why;
    if (length == 0)
        why = "\"name\" is empty";
    else if (frame.entry.name.find(u'\0') != std::u16string::npos)
        why = "\"name\" holds a zero unit";
    // One unit more may fill a listing record without its zero ("unterminated").
    else if (length > MAX_PATH)
        why = "\"name\" is " + std::to_string(length) + " units long, more than " +
              std::to_string(kMaxNameUnits);
    if (!why.empty()) Fail(PlaceWhere(frame.index, frames_.size() - 2), why);
    frame.named = true;
}

bool ImageBuilder::key(string_t& key) {
    Frame& frame = frames_.back();
    const bool root = frames_.size() == 1;
    const std::optional<Key> named = KeyNamed(key);
    if (!named || !Has(root ? kRootKeys : kEntryKeys, *named)) Fail(Where(), "unknown key " + Quoted(key));
    const std::uint32_t bit = Bit(*named);
    if ((frame.keys & bit) != 0) Fail(Where(), "a key is repeated: " + Quoted(key));
    if ((bit & kKinds) != 0 && (frame.keys & kKinds) != 0) {
        // Named in the order of the alphabet, whichever came first.
        const std::string other = KeyText(FirstKeyOf(frame.keys & kKinds));
        const auto [first, second] = std::minmax(other, key);
        Fail(Where(), "has both " + Quoted(first) + " and " + Quoted(second));
    }
    // The root's listing holds the entries of depth 0.
    if (*named == Key::Entries && !root && frames_.size() - 2 >= kMaxDepth)
        Fail(Where(), "directories are nested more than " + std::to_string(kMaxDepth) + " deep");
    frame.keys |= bit;
    frame.pending = *named;
    return true;
}

bool ImageBuilder::end_array() {
    Frame& top = frames_.back();
    const bool name = top.inside == Inside::NameUnits;
    top.inside = Inside::Keys;
    if (name) NameGiven(top, top.name_units);
    return true;
}

bool ImageBuilder::end_object() {
    if (frames_.size() == 1)
        CloseRoot();
    else
        CloseEntry();
    return true;
}

void ImageBuilder::CloseEntry() {
    Frame& frame = frames_.back();
    ImageEntry& entry = frame.entry;
    if (!Has(frame.keys, Key::Name)) Fail(PlaceWhere(frame.index, frames_.size() - 2), "has no \"name\"");
    const std::size_t length = entry.name.size();
    if (frame.unterminated && length != MAX_PATH)
        Fail(PlaceWhere(frame.index, frames_.size() - 2), "an \"unterminated\" name takes all " +
                                                              std::to_string(MAX_PATH) + " units, not " +
                                                              std::to_string(length));
    if (!frame.unterminated && length > kMaxNameUnits)
        Fail(PlaceWhere(frame.index, frames_.size() - 2), "\"name\" is " + std::to_string(length) +
                                                              " units long, more than " +
                                                              std::to_string(kMaxNameUnits));
    if ((frame.keys & kKinds) == 0) Fail(Where(), "has none of \"entries\", \"text\", \"hex\" and \"size\"");
    if (Has(frame.keys, Key::Entries)) {
        entry.kind = ImageEntry::Kind::Directory;
        for (const Key key : {Key::After, Key::Chunk, Key::Excess})
            if (Has(frame.keys, key)) Fail(Where(), Quoted(KeyText(key)) + " is for files, not directories");
        if (Has(frame.keys, Key::Fail)) {
            if (frame.fail != "list") Fail(Where(), "a directory can only \"fail\": \"list\"");
            entry.fail_list = true;
        }
    } else {
        entry.kind = ImageEntry::Kind::File;
        if (Has(frame.keys, Key::Fail)) {
            if (frame.fail == "open")
                entry.fail_open = true;
            else if (frame.fail == "read")
                entry.fail_read = true;
            else if (frame.fail == "count")
                entry.fail_count = true;
            else
                Fail(Where(), "a file can only \"fail\": \"open\", \"read\" or \"count\"");
        }
        if (Has(frame.keys, Key::After) && !entry.fail_read && !entry.fail_count)
            Fail(Where(), "\"after\" needs \"fail\": \"read\" or \"count\"");
        if (Has(frame.keys, Key::Excess) && !entry.fail_count)
            Fail(Where(), "\"excess\" needs \"fail\": \"count\"");
    }
    frames_[frames_.size() - 2].entry.entries.push_back(std::move(entry));
    frames_.pop_back();
    ++entries_;
}

void ImageBuilder::CloseRoot() {
    Frame& root = frames_.back();
    if (Has(root.keys, Key::Fail)) {
        if (root.fail != "list") Fail(Where(), "the root can only \"fail\": \"list\"");
        root.entry.fail_list = true;
    }
    root_ = std::make_unique<ImageEntry>(std::move(root.entry));
    frames_.pop_back();
}

// An entry's text in an index: its directory's path and its name, with a
// closing "\\" when asked for; the root's is "\\".
std::u16string PathText(const ImageEntry& entry, bool closing) {
    if (entry.parent == nullptr) return u"\\";
    std::u16string text = PathText(*entry.parent, true);
    text += entry.name;
    if (closing) text += u'\\';
    return text;
}

bool IsClosed(const ImageEntry& entry, bool closing) {
    return closing && entry.kind == ImageEntry::Kind::Directory;
}

// A path's text as the pieces it is made of, read back from an entry and its
// directories without building the text, or a key as one piece, for
// comparing whole texts unit by unit.
class PathPieces {
public:
    explicit PathPieces(std::u16string_view key) : count_(1) {
        data_[0] = key.data();
        sizes_[0] = key.size();
    }
    PathPieces(const ImageEntry& entry, bool closing) {
        // From the entry up, then turned round: root first.
        if (IsClosed(entry, closing)) Add(kSeparator);
        for (const ImageEntry* at = &entry; at->parent != nullptr; at = at->parent) {
            Add(at->name);
            Add(kSeparator);
        }
        if (count_ == 0) Add(kSeparator);
        std::reverse(data_, data_ + count_);
        std::reverse(sizes_, sizes_ + count_);
    }

    // Below 0, 0 or above 0 as this text comes before, is or comes after the other.
    int Compare(const PathPieces& other) const {
        std::size_t piece = 0;
        std::size_t offset = 0;
        std::size_t other_piece = 0;
        std::size_t other_offset = 0;
        for (;;) {
            while (piece < count_ && offset == sizes_[piece]) {
                ++piece;
                offset = 0;
            }
            while (other_piece < other.count_ && other_offset == other.sizes_[other_piece]) {
                ++other_piece;
                other_offset = 0;
            }
            const bool ended = piece == count_;
            const bool other_ended = other_piece == other.count_;
            if (ended || other_ended) return ended == other_ended ? 0 : ended ? -1 : 1;
            const std::size_t run =
                std::min(sizes_[piece] - offset, other.sizes_[other_piece] - other_offset);
            const std::u16string_view here(data_[piece] + offset, run);
            const std::u16string_view there(other.data_[other_piece] + other_offset, run);
            if (const int order = here.compare(there); order != 0) return order;
            offset += run;
            other_offset += run;
        }
    }

private:
    void Add(std::u16string_view piece) {
        data_[count_] = piece.data();
        sizes_[count_] = piece.size();
        ++count_;
    }

    static constexpr std::u16string_view kSeparator = u"\\";
    // A name and a separator a level, the root's separator and a closing one;
    // only the first count_ are ever set or read.
    static constexpr std::size_t kMaxPieces = 2 * (kMaxDepth + 2) + 2;
    const char16_t* data_[kMaxPieces];
    std::size_t sizes_[kMaxPieces];
    std::size_t count_ = 0;
};

// Paths are hashed unit by unit as the walk down the tree builds them
// (64-bit FNV-1a), so that most comparisons of the index are of one number.
class PathHash {
public:
    PathHash() = default;
    explicit PathHash(std::uint64_t value) : value_(value) {}
    PathHash& Add(std::u16string_view units) {
        for (const char16_t unit : units) value_ = (value_ ^ unit) * 0x100000001B3U;
        return *this;
    }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325U;
};

// The index's order: by hash, and where hashes meet by the whole text. Names
// can be chosen to share a hash, but never a place in this order, so a lookup
// takes as many steps whatever the names: those that share a hash are told
// apart by a binary search of their texts, not one by one.
int Order(const IndexedPath& a, const IndexedPath& b, bool closing) {
    if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    return PathPieces(*a.entry, closing).Compare(PathPieces(*b.entry, closing));
}

// Links each entry to its directory and lists it by the hash of its
// dirpath+name, a directory's closing "\\" left out.
void Index(ImageEntry& dir, const PathHash& dir_hash, std::vector<IndexedPath>& paths) {
    for (ImageEntry& entry : dir.entries) {
        entry.parent = &dir;
        PathHash hash = dir_hash;
        paths.push_back({hash.Add(entry.name).Value(), &entry});
        if (entry.kind == ImageEntry::Kind::Directory) Index(entry, hash.Add(u"\\"), paths);
    }
}

// Sorts paths into the index's order and refuses two entries of the same text.
void RefuseClashes(std::vector<IndexedPath>& paths, bool closing) {
    std::sort(paths.begin(), paths.end(),
              [closing](const IndexedPath& a, const IndexedPath& b) { return Order(a, b, closing) < 0; });
    const auto same = std::adjacent_find(
        paths.begin(), paths.end(),
        [closing](const IndexedPath& a, const IndexedPath& b) { return Order(a, b, closing) == 0; });
    if (same != paths.end())
        throw ImageError("two entries give the path " +
                         TraceText(PathText(*same->entry, IsClosed(*same->entry, closing))));
}

const ImageEntry* FindKey(const std::vector<IndexedPath>& by_path, std::u16string_view key) {
    const std::uint64_t hash = PathHash().Add(key).Value();
    const PathPieces text(key);
    const auto before = [&](const IndexedPath& path) {
        return path.hash != hash ? path.hash < hash : PathPieces(*path.entry, true).Compare(text) < 0;
    };
    const auto found = std::partition_point(by_path.begin(), by_path.end(), before);
    if (found == by_path.end() || found->hash != hash || PathPieces(*found->entry, true).Compare(text) != 0)
        return nullptr;
    return found->entry;
}

DeviceImage ImageBuilder::Take() {
    DeviceImage image;
    image.connect = connect_;
    image.root = std::move(root_);
    std::vector<IndexedPath> paths;
    paths.reserve(entries_ + 1);
    Index(*image.root, PathHash().Add(u"\\"), paths);
    // Entries clash when their full paths match, and also when they differ
    // only in a directory's closing "\\": a file and a directory of the same
    // name. The same list then becomes the index, once each directory's path
    // is closed and the root's added.
    RefuseClashes(paths, false);
    for (IndexedPath& path : paths)
        if (path.entry->kind == ImageEntry::Kind::Directory)
            path.hash = PathHash(path.hash).Add(u"\\").Value();
    paths.push_back({PathHash().Add(u"\\").Value(), image.root.get()});
    RefuseClashes(paths, true);
    image.by_path = std::move(paths);
    return image;
}

}  // namespace

std::uint32_t ImageEntry::ListedAttributes() const {
    if (kind == Kind::Directory) return FILE_ATTRIBUTE_DIRECTORY | attributes;
    const std::uint32_t bits = attributes & ~std::uint32_t{FILE_ATTRIBUTE_DIRECTORY};
    return bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL;
}

const ImageEntry* DeviceImage::FindDirectory(std::u16string_view pattern) const {
    if (pattern.empty() || pattern.back() != u'*') return nullptr;
    const ImageEntry* found = FindKey(by_path, pattern.substr(0, pattern.size() - 1));
    return found != nullptr && found->kind == ImageEntry::Kind::Directory ? found : nullptr;
}

const ImageEntry* DeviceImage::FindFile(std::u16string_view path) const {
    const ImageEntry* found = FindKey(by_path, path);
    return found != nullptr && found->kind == ImageEntry::Kind::File ? found : nullptr;
}

DeviceImage ParseImage(std::string_view json_text) {
    ListingSizes sizes;
    (void)json::sax_parse(json_text.begin(), json_text.end(), &sizes);
    ImageBuilder builder(sizes.Take());
    (void)json::sax_parse(json_text.begin(), json_text.end(), &builder);
    return builder.Take();
}

}  // namespace emulated
