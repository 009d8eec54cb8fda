// Folder mode: a host folder seen as the device's tree, read live on every
// call. Only directories and regular files show; links are neither shown nor
// followed, and names the device could not hold are left out.
#pragma once

#include <filesystem>
#include <memory>

#include "device/emulated/tree.h"

namespace emulated {

std::unique_ptr<DeviceTree> MakeFolderTree(const std::filesystem::path& root);

}  // namespace emulated
