// The host file of one module, from its name to its end: always a plain file
// of its own directly in the host folder, never written through a link or
// into a file another name shares, named to an interruption for as long as
// it may be partial, and removed only while it is still the file that was
// written.
#pragma once

#include "host/host.h"

// What came of the open of a module's host file.
enum HostFileOpening {
    // The name is one the host folder must not take (IsStorableHostName, the
    // short name of another file): nothing of the host was touched.
    HOST_NAME_REFUSED,
    // No file opened: the path does not fit, or the host refused; the entry
    // there is as it was, unless it was one to replace, which is gone.
    HOST_FILE_NOT_OPENED,
    // The file is open, empty, and named to an interruption.
    HOST_FILE_OPENED,
};

// Opens folder + name, joined into path, for writing as the host file of a
// module (OpenHostFile), once the name is one the folder may take. On
// HOST_FILE_OPENED, file holds the path, the identity and the handle.
HostFileOpening OpenHostModuleFile(HostFile& file, WCHAR (&path)[MAX_PATH], const WCHAR* folder,
                                   const WCHAR* name);

// Whether an entry that opened as itself may be written in place: a file of
// its own. A link (a reparse point) or a file that another name shares (a hard
// link) is replaced by a new file instead, so that what the link leads to, and
// every other name, keeps its bytes.
bool IsFileOfItsOwn(const BY_HANDLE_FILE_INFORMATION& entry);

// Opens file.path for writing as an empty plain file of its own: a new one,
// the one there emptied, or a new one in place of an entry that is not a file
// of its own, named to an interruption (RemoveOnInterruption) before anything
// of it changes. False when none opens; then the entry there is as it was,
// unless it was one to replace, which is gone.
bool OpenHostFile(HostFile& file);

// The file, closed and whole, stays: an interruption from here on keeps it.
void KeepHostFile(const HostFile& file);

// The file, closed but not whole, is removed, unless its path leads to another
// file by now (LeadsToAnotherFile), which is not the tool's to remove; and
// an interruption from here on has nothing to remove.
void RemoveHostFile(const HostFile& file);
