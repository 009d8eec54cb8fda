// Walks the device's file tree and hands every module file to the transfer.
#pragma once

#include "collect/report.h"
#include "host/host.h"

// Lists directoryPath (which ends in "\") once and handles its entries in
// listing order: each subdirectory is walked at once, depth first; each file
// of a module directory is announced and copied. Says what came of each
// module file and of each directory not walked (TellModuleOutcome,
// TellDirectoryOutcome) into report.
void WalkDeviceDirectory(const WCHAR* directoryPath, CollectionReport& report);
