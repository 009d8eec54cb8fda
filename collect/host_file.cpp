#include "collect/host_file.h"

#include "collect/host_names.h"
#include "collect/path_text.h"

namespace {

// As the new file is made (CreateFileNamedToInterruption): shared so that an
// interruption can remove it while it is open; a link in the file's place
// opened as the link, never followed.
HANDLE OpenExistingForWriting(const WCHAR* hostPath) {
    return CreateFileW(hostPath, GENERIC_WRITE, REMOVABLE_FILE_SHARING, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A create refused access may meet a name whose removal is still pending:
// Windows keeps the name of a deleted file until every other program that
// holds it (an indexer, a virus scanner) has closed it, where it cannot free
// it at once. Where the run has just removed that very name, the create is
// tried again for a short while. Anywhere else a create refused access is a
// folder the run may not write, and waiting would change nothing.
constexpr unsigned CREATE_RETRIES = 10;
constexpr DWORD CREATE_RETRY_PAUSE_MS = 50;

bool CreateNewHostFile(HostFile& file, bool nameJustRemoved) {
    file.handle = CreateFileNamedToInterruption(file.path, file.identity);
    for (unsigned retry = 0; nameJustRemoved && file.handle == INVALID_HANDLE_VALUE && retry < CREATE_RETRIES;
         ++retry) {
        if (GetLastError() != ERROR_ACCESS_DENIED) break;
        Sleep(CREATE_RETRY_PAUSE_MS);
        file.handle = CreateFileNamedToInterruption(file.path, file.identity);
    }
    return file.handle != INVALID_HANDLE_VALUE;
}

void CloseHostFile(HostFile& file) {
    (void)CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
}

// The part of a host path after its last "\".
const WCHAR* LastPartOf(const WCHAR* path) {
    const WCHAR* last = path;
    for (const WCHAR* unit = path; *unit != 0; ++unit)
        if (*unit == '\\') last = unit + 1;
    return last;
}

}  // namespace

HostFileOpening OpenHostModuleFile(HostFile& file, WCHAR (&path)[MAX_PATH], const WCHAR* folder,
                                   const WCHAR* name) {
    const bool pathFits = JoinPathText(path, folder, name);
    // The name alone is at fault, so nothing of the host is asked or touched.
    if (!IsStorableHostName(name)) return HOST_NAME_REFUSED;
    // A path that does not fit is one the host cannot open.
    if (!pathFits) return HOST_FILE_NOT_OPENED;
    file.path = path;
    return OpenHostFile(file);
}

bool IsFileOfItsOwn(const BY_HANDLE_FILE_INFORMATION& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && entry.nNumberOfLinks <= 1;
}

HostFileOpening OpenHostFile(HostFile& file) {
    const WCHAR* name = LastPartOf(file.path);
    // What is there is opened as it is, neither followed nor emptied, so that
    // nothing is changed before it is known what it is. Where that open fails,
    // nothing is there, or nothing a new file could take the place of.
    file.handle = OpenExistingForWriting(file.path);
    if (file.handle == INVALID_HANDLE_VALUE) {
        if (CreateNewHostFile(file, false)) return HOST_FILE_OPENED;
        // A name that is only another file's short name is taken by that
        // file: refused, as where that file opened below.
        return ReachesAnotherFileByShortName(file.path, name) ? HOST_NAME_REFUSED : HOST_FILE_NOT_OPENED;
    }
    // Opened by its short name alone, the entry is another file, which the
    // copy would empty. Only an entry that opened can be one: a new file of
    // a name that is another file's short name is never made, as the name is
    // taken. The search and the open are two calls, with a window between
    // them; nothing but the tool is meant to write in the folder during a run.
    if (ReachesAnotherFileByShortName(file.path, name)) {
        CloseHostFile(file);
        return HOST_NAME_REFUSED;
    }
    BY_HANDLE_FILE_INFORMATION entry;
    if (!GetFileInformationByHandle(file.handle, &entry)) {
        CloseHostFile(file);
        return HOST_FILE_NOT_OPENED;
    }
    if (!IsFileOfItsOwn(entry)) {
        // Removing the name alone leaves a link's target and a hard link's
        // other names as they are; the new file takes its place.
        CloseHostFile(file);
        if (!RemoveHostFileName(file.path)) return HOST_FILE_NOT_OPENED;
        return CreateNewHostFile(file, true) ? HOST_FILE_OPENED : HOST_FILE_NOT_OPENED;
    }
    file.identity = IdentityOf(entry);
    // Named before it is emptied: an interruption from here on removes it, as
    // it would the file the copy was about to empty.
    NameFileToInterruption(file.path, file.identity);
    // An empty file is left as it is: emptying it again still costs the file
    // system a change per module.
    const bool empty = entry.nFileSizeHigh == 0 && entry.nFileSizeLow == 0;
    if (!empty && !SetEndOfFile(file.handle)) {
        // Left as it was, so no more the interruption's to remove.
        CloseHostFile(file);
        NameNoFileToInterruption();
        return HOST_FILE_NOT_OPENED;
    }
    return HOST_FILE_OPENED;
}

bool CreateHostFileAfresh(HostFile& file) {
    const bool removed = RemoveHostFileName(file.path) != FALSE;
    return CreateNewHostFile(file, removed);
}

HostFileKeeping KeepHostFile(HostFile& file, const WCHAR* keptPath) {
    // The close reports no write-back error on Windows: the system writes the
    // data after it, and a failure then, on a network share or a USB stick
    // above all, would leave a truncated file counted as whole, or a report
    // renamed into place that a power loss leaves empty. The flush writes it
    // before the close, and reports. Where the close does report (NFS), its
    // failure is one too.
    const bool flushed = FlushFileBuffers(file.handle) != FALSE;
    const bool closed = CloseHandle(file.handle) != FALSE;
    file.handle = INVALID_HANDLE_VALUE;
    const HostFileKeeping kept =
        !flushed  ? HOST_FILE_NOT_FLUSHED
        : !closed ? HOST_FILE_NOT_CLOSED
        : keptPath != nullptr && !MoveFileExW(file.path, keptPath, MOVEFILE_REPLACE_EXISTING)
            ? HOST_FILE_NOT_RENAMED
            : HOST_FILE_KEPT;
    if (kept != HOST_FILE_KEPT) {
        RemoveHostFile(file);
        return kept;
    }
    NameNoFileToInterruption();
    return HOST_FILE_KEPT;
}

void RemoveHostFile(HostFile& file) {
    if (file.handle != INVALID_HANDLE_VALUE) CloseHostFile(file);
    // Should the removal fail, nothing more can be done: the caller goes on.
    if (!LeadsToAnotherFile(file.path, file.identity)) (void)RemoveHostFileName(file.path);
    NameNoFileToInterruption();
}
