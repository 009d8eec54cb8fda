// The emulated device's folder, as the tool linked with it on POSIX asks for it.
#include "device/storage_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/posix/text.h"

const WCHAR* DeviceStorageFolder() {
    // As the connection reads MODCOLLECT_DEVICE: a folder is the device's
    // tree, anything else keeps no files of the device in a host folder.
    static std::u16string folder;
    const char* name = std::getenv("MODCOLLECT_DEVICE");
    std::error_code error;
    if (name == nullptr || *name == '\0' || !std::filesystem::is_directory(name, error)) return nullptr;
    folder = host_posix::WideOfBytes(name);
    return folder.c_str();
}
