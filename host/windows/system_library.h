// The libraries the Windows build loads at run time, each by its full path in
// the system folder: the DLL search order starts in the exe's own folder and
// takes in the working folder, where an installer's download could have
// planted a library of the same name.
#pragma once

#include <windows.h>

// The calls of a library loaded so are looked up with FindEntryPoint.
#include "host/windows/entry_point.h"

// The full path of name in the Windows system folder, or the folder's own path
// where name is empty, in path: false where the system does not say, or where
// the path would not fit.
bool SystemFolderPath(const wchar_t* name, wchar_t (&path)[MAX_PATH]);

// The library loaded by its full path in the system folder, with
// LoadLibraryExW's flags; nullptr where it is not there or does not load.
HMODULE LoadSystemLibrary(const wchar_t* name, DWORD flags);

// The library as the process has it already, or else loaded as
// LoadSystemLibrary loads it.
HMODULE LoadedOrSystemLibrary(const wchar_t* name);

// One call of a library, by its name, and where to put it.
template <typename Function>
struct LibraryCall {
    const char* name;
    Function& entry;
};
template <typename Function>
LibraryCall(const char*, Function&) -> LibraryCall<Function>;

// Every call named, looked up in the library as LoadedOrSystemLibrary has it:
// false where the library or any of the calls is missing.
template <typename... Functions>
bool FindLibraryCalls(const wchar_t* library, LibraryCall<Functions>... calls) {
    HMODULE module = LoadedOrSystemLibrary(library);
    return module != nullptr && (host_windows::FindEntryPoint(module, calls.name, calls.entry) && ...);
}
