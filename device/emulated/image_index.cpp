#include "device/emulated/image_index.h"

#include <algorithm>

#include "device/emulated/trace.h"

namespace emulated {

namespace {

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

}  // namespace

std::vector<IndexedPath> IndexImage(ImageEntry& root, std::size_t entries) {
    std::vector<IndexedPath> paths;
    paths.reserve(entries + 1);
    Index(root, PathHash().Add(u"\\"), paths);
    // Entries clash when their full paths match, and also when they differ
    // only in a directory's closing "\\": a file and a directory of the same
    // name. The same list then becomes the index, once each directory's path
    // is closed and the root's added.
    RefuseClashes(paths, false);
    for (IndexedPath& path : paths)
        if (path.entry->kind == ImageEntry::Kind::Directory)
            path.hash = PathHash(path.hash).Add(u"\\").Value();
    paths.push_back({PathHash().Add(u"\\").Value(), &root});
    RefuseClashes(paths, true);
    return paths;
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

}  // namespace emulated
