// Fuzzes the device image reader: any text either becomes an image that keeps
// every documented rule or is refused with ImageError, and nothing else. A
// parsed image is then read back through the tree the device serves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/emulated/image.h"

namespace {

using emulated::ImageEntry;
using Fault = ImageEntry::Fault;

void Require(bool condition, const char* what) {
    if (condition) return;
    (void)std::fprintf(stderr, "device image: %s\n", what);
    std::abort();
}

// A file's bytes as the device must deliver them; a generated file only up
// to the limit that is read back.
std::string Expected(const ImageEntry& file, std::uint64_t limit) {
    if (!file.generated) return file.bytes.substr(0, limit);
    std::string out;
    for (std::uint64_t k = 0; k < file.size && k < limit; ++k) out += static_cast<char>(k % 251);
    return out;
}

struct Counts {
    std::size_t entries = 0;
};

void CheckFile(emulated::DeviceTree& tree, const std::u16string& path, const ImageEntry& file) {
    std::unique_ptr<emulated::FileReader> reader = tree.Open(path, FILE_SHARE_READ);
    Require((reader == nullptr) == (file.fault == Fault::Open),
            "a file opens exactly when it does not fail to");
    if (!reader) return;
    constexpr std::uint64_t kLimit = 1 << 16;
    const std::string expected = Expected(file, kLimit);
    std::string got;
    std::uint64_t reads = 0;
    char buffer[4096];
    for (;;) {
        std::uint32_t delivered = 0;
        const bool read = reader->Read(buffer, sizeof buffer, delivered);
        if (file.fault == Fault::Read && reads >= file.reads_before_failure) {
            Require(!read, "a read succeeds after the reads the image allows");
            return;
        }
        Require(read, "a read fails that the image does not fail");
        if (file.fault == Fault::Count && reads == file.reads_before_failure) {
            // What that read put into the buffer is no longer known from here.
            Require(
                delivered == std::min<std::uint64_t>(std::uint64_t{sizeof buffer} + file.excess, 0xFFFFFFFFU),
                "a read that reports more than asked reports the excess");
            return;
        }
        ++reads;
        Require(delivered <= sizeof buffer, "a read delivers more than asked");
        if (file.chunk != 0) Require(delivered <= file.chunk, "a read delivers more than the chunk");
        Require(delivered > 0 || got.size() >= file.FileSize() || got.size() >= kLimit,
                "a read of 0 bytes before the end");
        got.append(buffer, delivered);
        if (delivered == 0 || got.size() >= kLimit) break;
    }
    Require(got.substr(0, expected.size()) == expected, "a file's bytes differ from the image");
}

// The rules of the image itself and of its index, before the tree takes it.
void CheckIndex(const emulated::DeviceImage& image, const std::u16string& path, const ImageEntry& dir,
                Counts& counts) {
    Require(image.FindDirectory(path + u"*") == &dir, "a directory is not found by its listing pattern");
    for (const ImageEntry& entry : dir.entries) {
        ++counts.entries;
        // All MAX_PATH units only for a name that leaves its record no terminating zero.
        Require(!entry.name.empty() && entry.name.size() <= MAX_PATH, "a name's length");
        Require(entry.name.find(u'\0') == std::u16string::npos, "a name holds a zero unit");
        const bool directory = entry.kind == ImageEntry::Kind::Directory;
        Require(((entry.ListedAttributes() & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory,
                "the directory bit does not follow the kind of entry");
        const std::u16string full = path + entry.name;
        if (directory) {
            Require(image.FindFile(full) == nullptr, "a directory is found as a file");
            CheckIndex(image, full + u"\\", entry, counts);
        } else {
            Require(image.FindFile(full) == &entry, "a file is not found by its path");
            Require(
                entry.reads_before_failure == 0 || entry.fault == Fault::Read || entry.fault == Fault::Count,
                "\"after\" without a failing read");
            Require(entry.excess == 1 || entry.fault == Fault::Count,
                    "\"excess\" without a read that reports too much");
        }
    }
}

// What the device serves from the image: its listings, in order, and its files.
void CheckTree(emulated::DeviceTree& tree, const std::u16string& path, const ImageEntry& dir) {
    std::vector<emulated::ListedEntry> listed;
    const bool listable = tree.List(path + u"*", listed);
    Require(listable == (dir.fault != Fault::List), "a directory lists exactly when it does not fail to");
    if (listable) Require(listed.size() == dir.entries.size(), "a listing is not the image's");
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
        const ImageEntry& entry = dir.entries[i];
        if (listable) {
            Require(listed[i].name == entry.name, "a listing's names are not the image's, in order");
            Require(listed[i].attributes == entry.ListedAttributes(), "a listing's attributes");
        }
        if (entry.kind == ImageEntry::Kind::Directory)
            CheckTree(tree, path + entry.name + u"\\", entry);
        else
            CheckFile(tree, path + entry.name, entry);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    emulated::DeviceImage image;
    try {
        image = emulated::ParseImage(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const emulated::ImageError&) {
        return 0;  // refused, as documented; any other exception is a finding
    }
    Counts counts;
    CheckIndex(image, u"\\", *image.root, counts);
    Require(image.by_path.size() == counts.entries + 1, "the index holds other paths than the entries'");
    // The entries live behind the root's pointer, so they stay put as the image moves into the tree.
    const ImageEntry& root = *image.root;
    std::unique_ptr<emulated::DeviceTree> tree = emulated::MakeImageTree(std::move(image));
    CheckTree(*tree, u"\\", root);
    return 0;
}
