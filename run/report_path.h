// Whether the FILE of --report may be written at all. The run removes FILE
// when it starts and renames its report over it before the follow-on program
// starts, so a FILE that is one of the run's own files would be destroyed:
// such a name can only be a slip, and the run does nothing with it.
#pragma once

#include "host/host.h"

// False, with one line on standard error that says why, where reportPath is
// Trelvane.exe of the working folder or the running program itself (by name,
// letter case folded as the host folds it, or by identity where it is
// there, so that a link, a second name or a short name is caught too), or
// lies in the working folder's mods.d or in the folder that holds the
// device's files (device/storage_folder.h), judged at each folder above it by
// identity where that folder is there, and by name where it is not.
bool MayWriteReportAt(const WCHAR* reportPath);
