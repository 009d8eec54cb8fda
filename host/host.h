// The one host header of the core: the Win32 subset that modcollect calls,
// from windows.h on Windows and from our own layer elsewhere, plus the console,
// which file a path leads to, how a file's name is removed, what an
// interruption leaves behind and the folder the modules go to.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// The Windows entry is wmain, so the start-up hands over wide arguments.
typedef wchar_t HOST_ARGCHAR;
#else
#include "host/posix/win32.h"
#endif

#include "host/console.h"
#include "host/file_identity.h"
#include "host/file_removal.h"
#include "host/interruption.h"
#include "host/module_folder.h"
