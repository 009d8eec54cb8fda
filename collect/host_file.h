// A host file the run writes, from its creation to its end: a module's, always
// a plain file of its own directly in the host folder, never written through a
// link or into a file another name shares; or the report's temporary file.
// Named to an interruption for as long as it may be partial, and removed only
// while it is still the file that was written.
#pragma once

#include "host/host.h"

// The host file being written: where it is, which file it is and the handle
// it is written through.
struct HostFile {
    // The caller's text, which outlives the record.
    const WCHAR* path = nullptr;
    // Known once the file has opened: a removal takes the path only while it
    // still leads to this file.
    HostFileIdentity identity;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// What came of the open of a module's host file.
enum HostFileOpening {
    // The name is one the host folder must not take (IsStorableHostName, the
    // short name of another file): nothing of the host was changed.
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

// Opens file.path, whose last part is a module's name, for writing as an
// empty plain file of its own: a new one, the one there emptied, or a new one
// in place of an entry that is not a file of its own, named to an
// interruption before anything of it changes. A name that reaches another
// file only by that file's short name is refused, nothing changed. Where none
// opens, the entry there is as it was, unless it was one to replace, which is
// gone.
HostFileOpening OpenHostFile(HostFile& file);

// A new, empty file at file.path, named to an interruption, in place of one
// that an earlier run may have left there (the report's temporary file, left
// by a run ended while it wrote): that one is removed first, its name freed at
// once where the host can. False where none was created.
bool CreateHostFileAfresh(HostFile& file);

// What came of keeping a host file: kept, or the step that failed.
enum HostFileKeeping {
    HOST_FILE_KEPT,
    HOST_FILE_NOT_FLUSHED,
    HOST_FILE_NOT_CLOSED,
    HOST_FILE_NOT_RENAMED,
};

// The file, written whole, is kept: its data flushed to the disk, the file
// closed and, where keptPath is given, renamed over keptPath, whatever file
// that names; from then on an interruption leaves it. Where a step fails, the
// file is no whole one: it is removed (RemoveHostFile), and that step is the
// result.
HostFileKeeping KeepHostFile(HostFile& file, const WCHAR* keptPath = nullptr);

// The file, not whole, is closed where it is still open and removed, unless
// its path leads to another file by now (LeadsToAnotherFile), which is not
// the tool's to remove; and an interruption from here on has nothing to
// remove.
void RemoveHostFile(HostFile& file);
