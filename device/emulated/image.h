// Device images: a whole device tree written as JSON, so a test can state
// exactly what the device holds, including names and faults a host folder
// cannot hold.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "device/emulated/tree.h"

namespace emulated {

// Laid out without padding: an image may hold millions of entries.
struct ImageEntry {
    enum class Kind : std::uint8_t { Directory, File };
    // What fails: a directory's listing (the root's too), or a file's open,
    // its read after reads_before_failure reads (and every read after it), or
    // that read reporting more bytes than it was asked for, as a device that
    // breaks the rule would.
    enum class Fault : std::uint8_t { None, List, Open, Read, Count };

    std::u16string name;              // empty for the root only; all MAX_PATH units if "unterminated"
    std::vector<ImageEntry> entries;  // a directory's listing

    // File: either bytes as given or size bytes generated on read.
    std::string bytes;
    std::uint64_t size = 0;
    std::uint64_t reads_before_failure = 0;
    std::uint64_t chunk = 0;  // 0: no limit

    const ImageEntry* parent = nullptr;  // null for the root only
    std::uint32_t attributes = 0;        // further bits as written in the image
    std::uint32_t excess = 1;            // with Fault::Count: bytes reported beyond the request
    Kind kind = Kind::Directory;
    Fault fault = Fault::None;
    bool generated = false;

    std::uint64_t FileSize() const { return generated ? size : bytes.size(); }
    // What a listing record shows.
    std::uint32_t ListedAttributes() const;
};

inline constexpr std::uint64_t kMaxGeneratedSize = std::uint64_t{1} << 53;

// One path of the index: its hash and the entry it names.
struct IndexedPath {
    std::uint64_t hash = 0;
    const ImageEntry* entry = nullptr;
};

struct DeviceImage {
    std::int32_t connect = 0;
    // Held apart so the index below stays valid when the image moves.
    std::unique_ptr<ImageEntry> root;
    // Files by dirpath+name, directories by dirpath+name+"\", the root by
    // "\", in the order of their hashes and, where hashes meet, of their
    // whole texts, so that a lookup takes as many steps whatever the names.
    // The texts are not held: they are read back from the entries, so the
    // index takes the same few bytes an entry however long its path.
    std::vector<IndexedPath> by_path;

    // The directory a listing pattern (directory path + "*") names, or null.
    const ImageEntry* FindDirectory(std::u16string_view pattern) const;
    // The file a path names, or null (also for a directory).
    const ImageEntry* FindFile(std::u16string_view path) const;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ImageError, whose message says what breaks the rules and where.
DeviceImage ParseImage(std::string_view json_text);

std::unique_ptr<DeviceTree> MakeImageTree(DeviceImage image);

}  // namespace emulated
