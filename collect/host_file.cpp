#include "collect/host_file.h"

namespace {

// FILE_SHARE_DELETE lets an interruption remove the file while it is open. A
// link in the file's place is opened as the link, never followed.
HANDLE OpenForWriting(const WCHAR* hostPath, DWORD disposition) {
    return CreateFileW(hostPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A create refused access may meet a name whose removal is still pending:
// Windows keeps the name of a deleted file until every other program that
// holds it (an indexer, a virus scanner) has closed it, where it cannot free
// it at once. The create is tried again for a short while.
constexpr unsigned CREATE_RETRIES = 10;
constexpr DWORD CREATE_RETRY_PAUSE_MS = 50;

HANDLE CreateFreshFile(const WCHAR* hostPath) {
    HANDLE file = OpenForWriting(hostPath, CREATE_NEW);
    for (unsigned retry = 0; file == INVALID_HANDLE_VALUE && retry < CREATE_RETRIES; ++retry) {
        if (GetLastError() != ERROR_ACCESS_DENIED) break;
        Sleep(CREATE_RETRY_PAUSE_MS);
        file = OpenForWriting(hostPath, CREATE_NEW);
    }
    return file;
}

// A new file of that name, named for an interruption; one that something
// else has taken meanwhile, or that cannot be known again, is none. An
// interruption during the create is put off until the new file is named.
HANDLE CreateNewFile(const WCHAR* hostPath, HostFileIdentity& identity) {
    DeferInterruptions();
    HANDLE file = CreateFreshFile(hostPath);
    BY_HANDLE_FILE_INFORMATION created;
    if (file != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(file, &created)) {
        // Empty and the tool's own, so it goes: it is no module.
        (void)CloseHandle(file);
        (void)RemoveHostFileName(hostPath);
        file = INVALID_HANDLE_VALUE;
    }
    HoldInterruptions();
    if (file != INVALID_HANDLE_VALUE) {
        identity = IdentityOf(created);
        RemoveOnInterruption(hostPath, identity);
    }
    ReleaseInterruptions();
    return file;
}

}  // namespace

bool IsFileOfItsOwn(const BY_HANDLE_FILE_INFORMATION& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && entry.nNumberOfLinks <= 1;
}

HANDLE OpenHostModuleFile(const WCHAR* hostPath, HostFileIdentity& identity) {
    // What is there is opened as it is, neither followed nor emptied, so that
    // nothing is changed before it is known what it is. Where that open fails,
    // nothing is there, or nothing a new file could take the place of.
    HANDLE file = OpenForWriting(hostPath, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return CreateNewFile(hostPath, identity);
    BY_HANDLE_FILE_INFORMATION entry;
    const bool known = GetFileInformationByHandle(file, &entry) != FALSE;
    if (known && !IsFileOfItsOwn(entry)) {
        // Removing the name alone leaves a link's target and a hard link's
        // other names as they are; the new file takes its place.
        (void)CloseHandle(file);
        if (!RemoveHostFileName(hostPath)) return INVALID_HANDLE_VALUE;
        return CreateNewFile(hostPath, identity);
    }
    if (!known) {
        (void)CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    identity = IdentityOf(entry);
    // Named before it is emptied: an interruption from here on removes it,
    // as it would the file the copy was about to empty.
    HoldInterruptions();
    RemoveOnInterruption(hostPath, identity);
    ReleaseInterruptions();
    // An empty file is left as it is: emptying it again still costs the file
    // system a change per module.
    const bool empty = entry.nFileSizeHigh == 0 && entry.nFileSizeLow == 0;
    if (!empty && !SetEndOfFile(file)) {
        (void)CloseHandle(file);
        HoldInterruptions();
        KeepOnInterruption();
        ReleaseInterruptions();
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

void RemoveHostModuleFile(const WCHAR* hostPath, const HostFileIdentity& identity) {
    // Should the removal fail, nothing more can be done: the caller goes on.
    if (!LeadsToAnotherFile(hostPath, identity)) (void)RemoveHostFileName(hostPath);
}
