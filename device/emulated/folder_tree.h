// Folder mode's two halves, one per host system (posix/folder.cpp,
// windows/folder.cpp), each reading the folder through its own system's
// calls. Here is what both share: what a device text may name, which entries a
// listing shows and in which order, and why a folder is refused.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/emulated/tree.h"
#include "host/module_folder.h"

namespace emulated {

class FolderTree : public DeviceTree {
public:
    // The judgement of the folder at the connection: what keeps it from
    // serving as the device (completing "the folder ... "), or none. It
    // changes nothing outside the tree; what it learns of the folder on the
    // way serves the arming.
    virtual std::optional<std::string> Judge() = 0;

    // After a judgement that found nothing against the folder: every file of
    // it is kept from writers for the connection, whatever path leads there,
    // mods.d too when it comes to lead into the folder later. False when that
    // cannot be recorded, for want of memory.
    virtual bool ArmAgainstWriters() = 0;

    // The host entries in the order of their UTF-16 units, whatever order the
    // host lists them in.
    bool List(std::u16string_view pattern, std::vector<ListedEntry>& entries) final;

protected:
    // Adds, through Show, each entry of the directory that the text ("\",
    // "\a\b\") names; false when it names no directory that can be listed.
    virtual bool ListHost(std::u16string_view directory, std::vector<ListedEntry>& entries) = 0;
};

// The half of this host system.
std::unique_ptr<FolderTree> MakeHostFolderTree(const std::filesystem::path& root);

// Adds a host directory or regular file to a listing, unless the device could
// not hold its name: none (not valid in the host's encoding), empty, too long,
// or holding "\".
void Show(std::vector<ListedEntry>& entries, std::optional<std::u16string> name, bool directory);

// The components of a directory text ("\", "\a\b\") or a file text ("\a\b");
// none when the text could name nothing in the folder or climb out of it.
std::optional<std::vector<std::u16string_view>> Components(std::u16string_view text, bool directory);

// What keeps a folder from serving as the device, from where mods.d lies
// against it: at or below the folder, and the folder at or below mods.d;
// either unknown when the climb there failed, for the reason given.
std::optional<std::string> RefusalFor(std::optional<bool> mods_within, std::optional<bool> folder_within,
                                      const std::string& failure);

}  // namespace emulated
