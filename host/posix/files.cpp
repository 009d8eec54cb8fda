#include <fcntl.h>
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

    int fd;
    do {
        fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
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
