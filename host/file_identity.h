// Which file a host path leads to, known by the file's identity rather than
// by its path: the tool removes a file only while its path still leads to the
// very file it wrote, whatever has been put in its place since. Written over
// the Win32 calls, so one definition serves every host.
#pragma once

#include "host/win32.h"

struct HostFileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const HostFileIdentity&) const = default;
};

inline HostFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& file) {
    return {file.dwVolumeSerialNumber, file.nFileIndexHigh, file.nFileIndexLow};
}

// Whether path now leads to another file than the one of that identity. The
// entry is opened as itself, for no access, only to be asked; one that does
// not open (nothing there, or a folder), or cannot say, is no other file: a
// removal of it finds nothing or fails.
bool LeadsToAnotherFile(const WCHAR* path, const HostFileIdentity& identity);
