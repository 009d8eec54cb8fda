// Console messages. Both routines write to standard output and flush at once,
// so wide and narrow messages appear in the order they are printed and a user
// sees each one while the tool waits on the device or the follow-on program.
#pragma once

#include <initializer_list>

#include "host/win32.h"

// Writes each UTF-16 unit below 256 as the byte of that value and any other
// unit as "?"; a unit 0x0A is written as CR LF, so a CR already before it
// stays as one more byte. No code-page conversion, and the text is never a
// format.
void PrintWide(const WCHAR* text);

// The texts one after the other, as one message: so written at once as one
// of them is, however many they are, so that a reader of a pipe is woken once
// for a line.
void PrintWide(std::initializer_list<const WCHAR*> texts);

// Writes the bytes of the text as they are, a 0x0A as CR LF.
void PrintNarrow(const char* text);

// Writes the bytes of the text as they are, then CR LF, to standard error:
// the tool's own lines about a report, its usage and the follow-on program's
// status, which are no part of the fixed messages. The text holds no line
// break of its own.
void PrintErrorLine(const char* text);

// The platform's sink under both routines: writes all of the bytes to
// standard output or gives up quietly (a reader that went away ends nothing).
void WriteStandardOutput(const char* bytes, DWORD count);

// The same for standard error.
void WriteStandardError(const char* bytes, DWORD count);
