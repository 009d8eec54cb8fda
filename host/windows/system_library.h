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
