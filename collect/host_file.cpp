#include "collect/host_file.h"

#include "collect/host_names.h"
#include "collect/path_text.h"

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

// Each interruption hold here covers the naming of the record alone: the
// interruption reads the record from a signal handler or from another thread,
// and must never find it half written. Every host call (the create, the look
// at the entry, the emptying, the close, the removal) stays outside, as any of
// them may take long on a network share, and the system ends a console
// program 5 seconds after its window is closed: the interruption must have its
// turn before then.
void NameNoFileToInterruption() {
    HoldInterruptions();
    KeepOnInterruption();
    ReleaseInterruptions();
}

// A new file of that name, named to an interruption; one that something else
// has taken meanwhile, or that cannot be known again, is none. An
// interruption during the create is put off until the new file is named.
bool CreateNewFile(HostFile& file) {
    DeferInterruptions();
    file.handle = CreateFreshFile(file.path);
    BY_HANDLE_FILE_INFORMATION created;
    if (file.handle != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(file.handle, &created)) {
        // Empty and the tool's own, so it goes: it is no module.
        (void)CloseHandle(file.handle);
        (void)RemoveHostFileName(file.path);
        file.handle = INVALID_HANDLE_VALUE;
    }
    const bool opened = file.handle != INVALID_HANDLE_VALUE;
    if (opened) file.identity = IdentityOf(created);
    // The hold over the naming alone, taken whether or not the file opened:
    // an interruption put off during the create ends the run at the release,
    // with the new file, if there is one, removed.
    HoldInterruptions();
    if (opened) RemoveOnInterruption(file);
    ReleaseInterruptions();
    return opened;
}

// Names that the host would not store as they are, or that would reach
// another file of the host folder. The name alone is at fault, so nothing of
// the host is asked or touched but for the search that finds a short name.
bool IsRefusedHostName(const WCHAR* hostPath, bool pathFits, const WCHAR* name) {
    // The search and the open are two calls, with a window between them: a
    // file that another program creates meanwhile, with this name as its
    // short name, would be reached by the open. Nothing but the tool is meant
    // to write in the folder during a run.
    return !IsStorableHostName(name) || (pathFits && ReachesAnotherFileByShortName(hostPath, name));
}

}  // namespace

HostFileOpening OpenHostModuleFile(HostFile& file, WCHAR (&path)[MAX_PATH], const WCHAR* folder,
                                   const WCHAR* name) {
    const bool pathFits = JoinPathText(path, folder, name);
    if (IsRefusedHostName(path, pathFits, name)) return HOST_NAME_REFUSED;
    // A path that does not fit is one the host cannot open.
    if (!pathFits) return HOST_FILE_NOT_OPENED;
    file.path = path;
    return OpenHostFile(file) ? HOST_FILE_OPENED : HOST_FILE_NOT_OPENED;
}

bool IsFileOfItsOwn(const BY_HANDLE_FILE_INFORMATION& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && entry.nNumberOfLinks <= 1;
}

bool OpenHostFile(HostFile& file) {
    // What is there is opened as it is, neither followed nor emptied, so that
    // nothing is changed before it is known what it is. Where that open fails,
    // nothing is there, or nothing a new file could take the place of.
    file.handle = OpenForWriting(file.path, OPEN_EXISTING);
    if (file.handle == INVALID_HANDLE_VALUE) return CreateNewFile(file);
    BY_HANDLE_FILE_INFORMATION entry;
    const bool known = GetFileInformationByHandle(file.handle, &entry) != FALSE;
    if (known && !IsFileOfItsOwn(entry)) {
        // Removing the name alone leaves a link's target and a hard link's
        // other names as they are; the new file takes its place.
        (void)CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
        if (!RemoveHostFileName(file.path)) return false;
        return CreateNewFile(file);
    }
    if (!known) {
        (void)CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
        return false;
    }
    file.identity = IdentityOf(entry);
    // Named before it is emptied, the hold over the naming alone: an
    // interruption from here on removes it, as it would the file the copy was
    // about to empty.
    HoldInterruptions();
    RemoveOnInterruption(file);
    ReleaseInterruptions();
    // An empty file is left as it is: emptying it again still costs the file
    // system a change per module.
    const bool empty = entry.nFileSizeHigh == 0 && entry.nFileSizeLow == 0;
    if (!empty && !SetEndOfFile(file.handle)) {
        (void)CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
        NameNoFileToInterruption();
        return false;
    }
    return true;
}

void KeepHostFile(const HostFile& /*file*/) {
    // The one file named to an interruption is the one being written.
    NameNoFileToInterruption();
}

void RemoveHostFile(const HostFile& file) {
    // Should the removal fail, nothing more can be done: the caller goes on.
    if (!LeadsToAnotherFile(file.path, file.identity)) (void)RemoveHostFileName(file.path);
    NameNoFileToInterruption();
}
