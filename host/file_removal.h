// The removal of a host file's name. Windows, where a program (an indexer, a
// virus scanner, a follow-on installer of an earlier run) holds the file open
// shared for deletion, only marks the file for deletion and keeps the name
// taken until that program closes it; a create of the name fails meanwhile.
#pragma once

#include "host/win32.h"

// Removes the entry at path, a file or a link, never a folder, as DeleteFileW
// does, but with the name free at once wherever the host can do that:
// Windows 10 1607 and later on NTFS (POSIX semantics), every POSIX host.
// Elsewhere the name stays taken while another program holds the file open.
BOOL RemoveHostFileName(const WCHAR* path);
