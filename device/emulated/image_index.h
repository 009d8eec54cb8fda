// The index of an image's paths, built once the reader has every entry: each
// entry found by the whole text of its path, and no two entries of one path.
#pragma once

#include <cstddef>
#include <vector>

#include "device/emulated/image.h"

namespace emulated {

// Directories nest at most this deep, so that indexing, which recurses once
// per level, stays well within the stack. The tool's paths end below about
// 130 levels anyway.
inline constexpr std::size_t kMaxDepth = 256;

// Links each entry below root to its directory and returns the index of all
// of them, root included, in DeviceImage::by_path's order; entries is how
// many there are. Throws ImageError when two entries give one path.
std::vector<IndexedPath> IndexImage(ImageEntry& root, std::size_t entries);

}  // namespace emulated
