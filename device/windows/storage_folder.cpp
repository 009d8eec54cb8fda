#include "device/storage_folder.h"

// RAPI.dll reaches a device that keeps its files on itself; a stand-in
// library in its place is not asked.
const WCHAR* DeviceStorageFolder() {
    return nullptr;
}
