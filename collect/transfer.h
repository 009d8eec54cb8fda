// Copies one module file from the device into the host folder mods.d.
#pragma once

#include "collect/report.h"
#include "host/host.h"

extern const WCHAR HOST_MODULE_DIR[];
constexpr DWORD TRANSFER_BUFFER_SIZE = 4096;

// Copies directoryPath + name from the device to HOST_MODULE_DIR + name, and
// says what came of it (TellModuleOutcome) into report. True when the walk
// goes on with the next entry: the file was copied; or a read, a write or
// the host file's flush or close failed (then the host file is removed, never
// left partial); or the name is one the host folder must not take
// (IsStorableHostName, a short name of another file), which skips this file
// alone. False when the device file or the host file did not open.
bool CopyModuleFile(const WCHAR* directoryPath, const WCHAR* name, CollectionReport& report);
