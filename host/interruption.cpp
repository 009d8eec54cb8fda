// The interruption's calls for the run, shared by every host: written over the
// Win32 calls and the hold of host/interruption_hold.h, which each platform's
// clean-up keeps.
#include "host/interruption.h"

#include "host/file_removal.h"
#include "host/interruption_hold.h"

HANDLE CreateFileNamedToInterruption(const WCHAR* path, HostFileIdentity& identity) {
    DeferInterruptions();
    HANDLE file = CreateFileW(path, GENERIC_WRITE, REMOVABLE_FILE_SHARING, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION created;
    if (file != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(file, &created)) {
        // No name that a removal left taken: nothing to try again.
        error = ERROR_GEN_FAILURE;
        // Empty and the tool's own, so it goes.
        (void)CloseHandle(file);
        (void)RemoveHostFileName(path);
        file = INVALID_HANDLE_VALUE;
    }
    // Taken whether or not the file was made: an interruption put off during
    // the create ends the run at the release, with the new file, if there is
    // one, removed.
    HoldInterruptions();
    if (file != INVALID_HANDLE_VALUE) {
        identity = IdentityOf(created);
        RemoveOnInterruption(path, identity);
    }
    ReleaseInterruptions();
    if (file == INVALID_HANDLE_VALUE) SetLastError(error);
    return file;
}

void NameFileToInterruption(const WCHAR* path, const HostFileIdentity& identity) {
    HoldInterruptions();
    RemoveOnInterruption(path, identity);
    ReleaseInterruptions();
}

void NameNoFileToInterruption() {
    HoldInterruptions();
    KeepOnInterruption();
    ReleaseInterruptions();
}
