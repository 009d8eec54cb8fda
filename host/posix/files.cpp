#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/posix/handles.h"
#include "host/posix/identity.h"
#include "host/posix/sharing.h"
#include "host/posix/text.h"

namespace {

std::optional<std::string> PathOf(LPCWSTR name) {
    if (name == nullptr) return std::nullopt;
    return host_posix::HostPathToUtf8(name);
}

int OpenRetried(const std::string& path, int flags) {
    int fd;
    do {
        fd = open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The entry at path itself, whatever it is, not followed: the handle of an
// open for no access, which asks only what the entry is.
int OpenEntryItself(const std::string& path) {
    return OpenRetried(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// A link in the last place opened as the link itself, as Windows opens a
// reparse point; -1 for a link to a folder, which like a folder does not open
// for writing.
int OpenLinkItself(const std::string& path) {
    const int fd = OpenEntryItself(path);
    if (fd < 0) return -1;
    struct stat link {};
    struct stat target {};
    if (fstat(fd, &link) != 0 || !S_ISLNK(link.st_mode) ||
        (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

// A FIFO or a socket in a module file's place would make the open wait for a
// reader for good, or take the bytes away to whoever reads: neither is a
// file, so neither opens. The open itself never waits and empties nothing,
// so nothing is changed before the kind of what opened is known. A file that
// this process holds against writers does not open either. The last part of
// the path is never followed.
int OpenForWriting(const std::string& path, DWORD disposition, bool link_itself) {
    const int create = disposition == CREATE_NEW ? O_CREAT | O_EXCL : 0;
    const int fd = OpenRetried(path, O_WRONLY | create | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Only a link in the last place gives ELOOP: the folders on the way are
    // followed.
    if (fd < 0 && errno == ELOOP && link_itself && disposition == OPEN_EXISTING) return OpenLinkItself(path);
    if (fd < 0) return -1;
    struct stat info {};
    bool usable = fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode) &&
                  !host_posix::TurnAwayWriter(info.st_dev, info.st_ino, path.c_str());
    // The writes then wait for what they write to be taken, as the write loop
    // expects; only the open must not.
    if (usable) {
        const int flags = fcntl(fd, F_GETFL);
        usable = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    if (!usable) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // The share mode asks what others may do; no other process here keeps to
    // share modes, so it changes nothing.
    const bool writing = dwDesiredAccess == GENERIC_WRITE &&
                         (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == CREATE_NEW);
    const bool asking = dwDesiredAccess == 0 && dwCreationDisposition == OPEN_EXISTING;
    if (!writing && !asking) return INVALID_HANDLE_VALUE;
    if (lpSecurityAttributes != nullptr || hTemplateFile != nullptr) return INVALID_HANDLE_VALUE;
    const DWORD attributes = dwFlagsAndAttributes & ~FILE_FLAG_OPEN_REPARSE_POINT;
    if (attributes != 0 && attributes != FILE_ATTRIBUTE_NORMAL) return INVALID_HANDLE_VALUE;

    const std::optional<std::string> path = PathOf(lpFileName);
    if (!path) return INVALID_HANDLE_VALUE;

    // Record first, so that running out of memory never leaves a file open.
    HANDLE handle = host_posix::NewHandle(host_posix::ObjectKind::File);
    if (handle == nullptr) return INVALID_HANDLE_VALUE;

    const int fd = writing ? OpenForWriting(*path, dwCreationDisposition,
                                            (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0)
                           : OpenEntryItself(*path);
    if (fd < 0) {
        SetLastError(host_posix::ErrorOfOpen(errno));
        host_posix::DropHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    host_posix::ObjectOf(handle, host_posix::ObjectKind::File)->fd = fd;
    return handle;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    const host_posix::HostObject* file = host_posix::ObjectOf(hFile, host_posix::ObjectKind::File);
    if (file == nullptr || lpOverlapped != nullptr) return FALSE;
    // Nothing to write reaches no device, as on Windows: even a full one accepts it.
    if (nNumberOfBytesToWrite == 0) return TRUE;
    if (lpBuffer == nullptr) return FALSE;

    const char* next = static_cast<const char*>(lpBuffer);
    DWORD left = nNumberOfBytesToWrite;
    while (left > 0) {
        const ssize_t written = write(file->fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return FALSE;
        next += written;
        left -= static_cast<DWORD>(written);
        if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten += static_cast<DWORD>(written);
    }
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    const host_posix::HostObject* file = host_posix::ObjectOf(hFile, host_posix::ObjectKind::File);
    if (file == nullptr || lpFileInformation == nullptr) return FALSE;
    struct stat info {};
    if (fstat(file->fd, &info) != 0) return FALSE;
    *lpFileInformation = BY_HANDLE_FILE_INFORMATION{};
    lpFileInformation->dwFileAttributes = S_ISLNK(info.st_mode)   ? FILE_ATTRIBUTE_REPARSE_POINT
                                          : S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                                                                  : FILE_ATTRIBUTE_NORMAL;
    const HostFileIdentity identity = host_posix::IdentityOfStat(info);
    lpFileInformation->dwVolumeSerialNumber = identity.volume;
    lpFileInformation->nFileIndexHigh = identity.index_high;
    lpFileInformation->nFileIndexLow = identity.index_low;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    lpFileInformation->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    lpFileInformation->nFileSizeLow = static_cast<DWORD>(size);
    lpFileInformation->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    // Not forced to the disk (docs/benchmark.md): fdatasync would cost each
    // module file more than the rest of its copy, with no link here to take
    // longer. Where a write-back error can still show (NFS), the close
    // reports it.
    return host_posix::ObjectOf(hFile, host_posix::ObjectKind::File) != nullptr ? TRUE : FALSE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    const host_posix::HostObject* file = host_posix::ObjectOf(hFile, host_posix::ObjectKind::File);
    if (file == nullptr) return FALSE;
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) return FALSE;
    int ended;
    do {
        ended = ftruncate(file->fd, position);
    } while (ended != 0 && errno == EINTR);
    return ended == 0 ? TRUE : FALSE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    const std::optional<std::string> path = PathOf(lpFileName);
    if (!path) return FALSE;
    return unlink(path->c_str()) == 0 ? TRUE : FALSE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    if (dwFlags != MOVEFILE_REPLACE_EXISTING) return FALSE;
    const std::optional<std::string> from = PathOf(lpExistingFileName);
    const std::optional<std::string> to = PathOf(lpNewFileName);
    if (!from || !to) return FALSE;
    return rename(from->c_str(), to->c_str()) == 0 ? TRUE : FALSE;
}
