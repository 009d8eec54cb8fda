#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/posix/handles.h"
#include "host/posix/text.h"

namespace {

std::optional<std::string> PathOf(LPCWSTR name) {
    if (name == nullptr) return std::nullopt;
    return host_posix::HostPathToUtf8(name);
}

// A FIFO or a socket in a module file's place would make the open wait for a
// reader for good, or take the bytes away to whoever reads: neither is a
// file, so neither opens. The open itself never waits, and nothing is emptied
// before the kind of what opened is known. A link to a device such as
// /dev/full still opens, as a device.
int OpenForWriting(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    bool usable = fstat(fd, &info) == 0 && !S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode);
    // An empty file is left as it is: truncating it still costs the file system
    // a journalled change per module, which the open's O_TRUNC never did for a
    // file it had just created.
    if (usable && S_ISREG(info.st_mode) && info.st_size != 0) {
        int emptied;
        do {
            emptied = ftruncate(fd, 0);
        } while (emptied != 0 && errno == EINTR);
        usable = emptied == 0;
    }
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
    // POSIX has no sharing modes to enforce, so the share mode changes nothing.
    if (dwDesiredAccess != GENERIC_WRITE || dwCreationDisposition != CREATE_ALWAYS)
        return INVALID_HANDLE_VALUE;
    if (lpSecurityAttributes != nullptr || hTemplateFile != nullptr) return INVALID_HANDLE_VALUE;
    if (dwFlagsAndAttributes != 0 && dwFlagsAndAttributes != FILE_ATTRIBUTE_NORMAL)
        return INVALID_HANDLE_VALUE;

    const std::optional<std::string> path = PathOf(lpFileName);
    if (!path) return INVALID_HANDLE_VALUE;

    // Record first, so that running out of memory never leaves a file open.
    HANDLE handle = host_posix::NewHandle(host_posix::ObjectKind::File);
    if (handle == nullptr) return INVALID_HANDLE_VALUE;

    const int fd = OpenForWriting(*path);
    if (fd < 0) {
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

BOOL DeleteFileW(LPCWSTR lpFileName) {
    const std::optional<std::string> path = PathOf(lpFileName);
    if (!path) return FALSE;
    return unlink(path->c_str()) == 0 ? TRUE : FALSE;
}
