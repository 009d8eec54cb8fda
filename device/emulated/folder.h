// Folder mode: a host folder seen as the device's tree, read live on every
// call. Only directories and regular files show; links are neither shown nor
// followed, and names the device could not hold are left out.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "device/emulated/tree.h"

namespace emulated {

// Null, with refusal completing "the folder ... ", when the folder is, holds or
// lies in the working folder's mods.d: the tool would then write the module
// files into the very files it reads them from, and empty each one. Where
// mods.d really lies counts, whatever links lead there.
std::unique_ptr<DeviceTree> MakeFolderTree(const std::filesystem::path& root, std::string& refusal);

}  // namespace emulated
