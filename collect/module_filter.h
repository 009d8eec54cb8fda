// Tells whether a device directory is a module directory: whether its path,
// narrowed to one byte per UTF-16 unit, contains "MODS.D" in any ASCII case.
#pragma once

#include "host/host.h"

extern const char MODULE_DIR_MARKER[];

// True when the directory's path contains MODULE_DIR_MARKER under
// FindTextNoCase. Replaces the narrowed text that the filter holds.
bool IsModuleDirectory(const WCHAR* directoryPath);

// The low eight bits of every unit before the terminating zero, then a zero
// byte, in a buffer of exactly that size. The filter owns the result, which
// stays valid until the next call; the previous one is released first, so
// only one exists at a time. Out of memory throws std::bad_alloc.
const char* NarrowText(const WCHAR* text);

// The first position in text at which pattern matches, comparing the ASCII
// letters without case and every other byte only with itself; the text is
// seen up to its first zero byte. An empty pattern matches at the start.
// nullptr when there is no match.
const char* FindTextNoCase(const char* text, const char* pattern);
