// Where the device keeps its files, where that is a folder of this host: a
// real device keeps them on itself, the emulated device in folder mode in
// that folder. The tool writes nothing of its own there.
#pragma once

#include "host/win32.h"

// The host folder that holds the device's files, as a host path (relative to
// the working folder or full), or nullptr where no folder of the host does.
// Not one of the Remote API's operations: it is answered by the device layer
// that the tool is built with, and never asked of a library that it loads, so
// on Windows, where that layer is the loader of RAPI.dll, it is always none.
const WCHAR* DeviceStorageFolder();
