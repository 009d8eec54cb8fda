// A function of a library looked up by name at run time rather than
// imported, so that the exe still starts where the library or the function is
// missing (Windows XP lacks some), and loads nothing the process did not.
#pragma once

#include <windows.h>

namespace host_windows {

// False, with entry untouched, where the library has no such function.
template <typename Function>
bool FindEntryPoint(HMODULE library, const char* name, Function& entry) {
    const FARPROC found = GetProcAddress(library, name);
    if (found == nullptr) return false;
    // GetProcAddress hands back a generic function pointer; the cast through
    // a function pointer of no type is how the platform means it to be used.
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    return true;
}

}  // namespace host_windows
