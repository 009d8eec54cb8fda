#include "host/windows/system_library.h"

bool SystemFolderPath(const wchar_t* name, wchar_t (&path)[MAX_PATH]) {
    // The folder's length without its terminating zero, or, where path is too
    // small, the room it would need.
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    if (name[0] == 0) return true;
    UINT name_length = 0;
    while (name[name_length] != 0) ++name_length;
    // The separator, the name and the terminating zero.
    if (length + 1 + name_length + 1 > MAX_PATH) return false;
    path[length] = L'\\';
    for (UINT i = 0; i <= name_length; ++i) path[length + 1 + i] = name[i];
    return true;
}

HMODULE LoadSystemLibrary(const wchar_t* name, DWORD flags) {
    wchar_t path[MAX_PATH];
    if (!SystemFolderPath(name, path)) return nullptr;
    return LoadLibraryExW(path, nullptr, flags);
}

HMODULE LoadedOrSystemLibrary(const wchar_t* name) {
    HMODULE loaded = GetModuleHandleW(name);
    if (loaded != nullptr) return loaded;
    return LoadSystemLibrary(name, 0);
}
