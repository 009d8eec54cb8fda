// The Win32 interface that the tool and its emulated device are written
// against: windows.h on Windows, and elsewhere our own layer of the subset
// they call (host/posix/win32.h). The one place that tells the platforms
// apart; every other header that needs the platform's types includes this.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// The Windows entry is wmain, so the start-up hands over wide arguments.
typedef wchar_t HOST_ARGCHAR;
#else
#include "host/posix/win32.h"
#endif
