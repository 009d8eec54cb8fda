// The host file of one module: always a plain file of its own directly in the
// host folder, never written through a link or into a file another name
// shares, and removed only while it is still the file that was written.
#pragma once

#include "host/host.h"

// Whether an entry that opened as itself may be written in place: a file of
// its own. A link (a reparse point) or a file that another name shares (a hard
// link) is replaced by a new file instead, so that what the link leads to, and
// every other name, keeps its bytes.
bool IsFileOfItsOwn(const BY_HANDLE_FILE_INFORMATION& entry);

// Opens hostPath for writing as an empty plain file of its own: a new one, the
// one there emptied, or a new one in place of an entry that is not a file of
// its own, named for an interruption (RemoveOnInterruption) before anything
// of it changes. INVALID_HANDLE_VALUE when none opens; then the entry there is
// as it was, unless it was one to replace, which is gone.
HANDLE OpenHostModuleFile(const WCHAR* hostPath, HostFileIdentity& identity);

// Removes the file at hostPath unless it leads to another file than the one of
// that identity (LeadsToAnotherFile): what has taken its place is not the
// tool's to remove.
void RemoveHostModuleFile(const WCHAR* hostPath, const HostFileIdentity& identity);
