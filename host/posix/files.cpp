#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/posix/eintr.h"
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
    return host_posix::RetryOnEintr([&] { return open(path.c_str(), flags, 0666); });
}

// The entry at path itself, whatever it is, not followed: the handle of an
// open for no access, which asks only what the entry is.
int OpenEntryItself(const std::string& path) {
    return OpenRetried(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// What the entry at path leads to, a link followed, for no access.
int OpenWhatItLeadsTo(const std::string& path) {
    return OpenRetried(path, O_PATH | O_CLOEXEC);
}

// The folder that holds the last part of path.
std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Whether the entry open at fd is the root of a mount: a file or folder
// mounted over the name, which is not the folder's own entry, and whatever
// is written through it lands elsewhere. The kernel says so itself from
// Linux 5.8 on (with the mount id, which came with it and so tells nothing
// more). Before that, a mount shows only where it is of another file system
// than the folder's, by its device: a file bound from the folder's own file
// system cannot be told from one of the folder's. True also when none of
// this can be learnt: a name that cannot be known as the folder's own is not
// written.
bool IsMountRoot(int fd, const std::string& path) {
    struct statx entry {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &entry) != 0) return true;
    if ((entry.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx folder {};
    if (statx(AT_FDCWD, FolderOf(path).c_str(), 0, STATX_TYPE, &folder) != 0) return true;
    return entry.stx_dev_major != folder.stx_dev_major || entry.stx_dev_minor != folder.stx_dev_minor;
}

// The regular file open at entry (an O_PATH handle), opened again for
// writing: through /proc, which reopens that very file, or, where /proc is
// not mounted, by its path, accepted only when the path still leads to it.
// Either way no other entry can be opened in its place meanwhile.
int ReopenForWriting(int entry, const struct stat& known, const std::string& path) {
    const std::string own = "/proc/self/fd/" + std::to_string(entry);
    int fd = OpenRetried(own, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = OpenRetried(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat now {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &now) != 0 || host_posix::IdentityOf(now) != host_posix::IdentityOf(known) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

// What is there under the name, opened for writing only when it is a regular
// file that Windows would open so. Nothing is opened for writing, emptied or
// followed before its kind is known. A mount in the name's place does not
// open at all: a file mounted there belongs elsewhere. A link, and every
// other kind of entry but a regular file or a folder (a device node, a FIFO,
// a socket), opens as itself with link_itself, for no access, as Windows
// opens a reparse point, and otherwise not; a link to a folder, like a
// folder, does not open. A regular file without a write permission bit is
// read-only, as Windows reads the attribute, and does not open, for root
// too; neither does a file that this process holds against writers.
int OpenExistingForWriting(const std::string& path, bool link_itself) {
    const int entry = OpenEntryItself(path);
    if (entry < 0) return -1;
    struct stat info {};
    int fd = -1;
    if (fstat(entry, &info) != 0 || IsMountRoot(entry, path) || S_ISDIR(info.st_mode)) {
        fd = -1;
    } else if (!S_ISREG(info.st_mode)) {
        struct stat target {};
        const bool to_folder =
            S_ISLNK(info.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        if (link_itself && !to_folder) return entry;
    } else if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
    } else if (!host_posix::TurnAwayWriter(host_posix::IdentityOf(info), path.c_str())) {
        fd = ReopenForWriting(entry, info, path);
    }
    const int failure = errno;
    (void)close(entry);
    errno = failure;
    return fd;
}

// A new regular file of that name, or -1 where the name is taken.
int CreateNewForWriting(const std::string& path) {
    const int fd = OpenRetried(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || host_posix::TurnAwayWriter(host_posix::IdentityOf(info), path.c_str())) {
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
    const DWORD attributes =
        dwFlagsAndAttributes & ~(FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (attributes != 0 && attributes != FILE_ATTRIBUTE_NORMAL) return INVALID_HANDLE_VALUE;

    const std::optional<std::string> path = PathOf(lpFileName);
    if (!path) return INVALID_HANDLE_VALUE;

    // Record first, so that running out of memory never leaves a file open.
    HANDLE handle = host_posix::NewHandle(host_posix::ObjectKind::File);
    if (handle == nullptr) return INVALID_HANDLE_VALUE;

    const bool link_itself = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    const int fd = !writing && link_itself               ? OpenEntryItself(*path)
                   : !writing                            ? OpenWhatItLeadsTo(*path)
                   : dwCreationDisposition == CREATE_NEW ? CreateNewForWriting(*path)
                                                         : OpenExistingForWriting(*path, link_itself);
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
    host_posix::HostObject* file = host_posix::ObjectOf(hFile, host_posix::ObjectKind::File);
    if (file == nullptr || lpOverlapped != nullptr) return FALSE;
    // Nothing to write reaches no device, as on Windows: even a full one accepts it.
    if (nNumberOfBytesToWrite == 0) return TRUE;
    if (lpBuffer == nullptr) return FALSE;

    const char* next = static_cast<const char*>(lpBuffer);
    DWORD left = nNumberOfBytesToWrite;
    while (left > 0) {
        const ssize_t written = host_posix::RetryOnEintr([&] { return write(file->fd, next, left); });
        if (written <= 0) return FALSE;
        file->position += written;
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
    lpFileInformation->dwFileAttributes = host_posix::AttributesOfStat(info);
    const HostFileIdentity identity = host_posix::IdentityOf(info);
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

// The handle's position is known without asking the system: it starts at 0
// and moves by writing alone, as nothing here sets it.
BOOL SetEndOfFile(HANDLE hFile) {
    const host_posix::HostObject* file = host_posix::ObjectOf(hFile, host_posix::ObjectKind::File);
    if (file == nullptr) return FALSE;
    const int ended = host_posix::RetryOnEintr([&] { return ftruncate(file->fd, file->position); });
    return ended == 0 ? TRUE : FALSE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    const std::optional<std::string> path = PathOf(lpFileName);
    // A path POSIX cannot carry names no file that could be there.
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (unlink(path->c_str()) == 0) return TRUE;
    SetLastError(host_posix::ErrorOfOpen(errno));
    return FALSE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    if (dwFlags != MOVEFILE_REPLACE_EXISTING) return FALSE;
    const std::optional<std::string> from = PathOf(lpExistingFileName);
    const std::optional<std::string> to = PathOf(lpNewFileName);
    if (!from || !to) return FALSE;
    return rename(from->c_str(), to->c_str()) == 0 ? TRUE : FALSE;
}
