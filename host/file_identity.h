// Which file a host path leads to, known by the file's identity rather than
// by its path: the tool removes a file only while its path still leads to the
// very file it wrote, whatever has been put in its place since, and the
// emulated device knows its own files by it, whatever path leads to them.
// Written over the Win32 calls, so one definition serves every host.
#pragma once

#include <compare>

#include "host/win32.h"

// The volume and the file's index on it, as GetFileInformationByHandle gives
// them. Ordered as well, so that a set of identities can be sorted and
// searched.
struct HostFileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    auto operator<=>(const HostFileIdentity&) const = default;
};

inline HostFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& file) {
    return {file.dwVolumeSerialNumber, file.nFileIndexHigh, file.nFileIndexLow};
}

// Whether path now leads to another file than the one of that identity. The
// entry is opened as itself, for no access, only to be asked; one that does
// not open (nothing there, or a folder), or cannot say, is no other file: a
// removal of it finds nothing or fails.
bool LeadsToAnotherFile(const WCHAR* path, const HostFileIdentity& identity);

// The identity of the file or folder that path leads to, links followed, as
// every later open of that path would reach it. False where nothing is there
// or the host cannot say.
bool IdentityOfWhatPathLeadsTo(const WCHAR* path, HostFileIdentity& identity);
