// The full path of a host path and the path of the running program, as the
// Win32 calls give them (host/posix/win32.h).
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/handles.h"
#include "host/posix/text.h"

namespace {

bool IsSeparator(char16_t unit) {
    return unit == u'/' || unit == u'\\';
}

// The names of a path between its separators, "." and ".." taken as they
// read: ".." goes back over the name before it, and never above the root.
void AddNames(std::u16string_view path, std::vector<std::u16string>& names) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::u16string_view name = path.substr(start, end - start);
        if (name == u"..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != u".") {
            names.emplace_back(name);
        }
        start = end + 1;
    }
}

std::optional<std::u16string> WorkingFolder() {
    std::vector<char> folder(PATH_MAX);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        folder.resize(folder.size() * 2);
    }
    return host_posix::WideOfBytes(folder.data());
}

// Into the caller's buffer as the two calls hand a text back where it fits.
void CopyWithItsEnd(const std::u16string& text, LPWSTR buffer) {
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
}

}  // namespace

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    if (lpFilePart != nullptr) *lpFilePart = nullptr;
    if (lpFileName == nullptr || *lpFileName == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::u16string_view path(lpFileName);
    std::vector<std::u16string> names;
    if (!IsSeparator(path.front())) {
        const std::optional<std::u16string> folder = WorkingFolder();
        if (!folder) {
            SetLastError(host_posix::ErrorOfOpen(errno));
            return 0;
        }
        AddNames(*folder, names);
    }
    AddNames(path, names);
    std::u16string full;
    for (const std::u16string& name : names) full += u'/' + name;
    // A path that ends in a separator names a folder, and keeps it.
    if (full.empty() || IsSeparator(path.back())) full += u'/';
    if (lpBuffer == nullptr || nBufferLength <= full.size()) return static_cast<DWORD>(full.size() + 1);
    CopyWithItsEnd(full, lpBuffer);
    if (lpFilePart != nullptr && full.back() != u'/') *lpFilePart = lpBuffer + full.rfind(u'/') + 1;
    return static_cast<DWORD>(full.size());
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr || lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> link(PATH_MAX);
    ssize_t length = 0;
    while ((length = readlink("/proc/self/exe", link.data(), link.size())) ==
           static_cast<ssize_t>(link.size()))
        link.resize(link.size() * 2);
    if (length < 0) {
        SetLastError(host_posix::ErrorOfOpen(errno));
        return 0;
    }
    std::u16string path =
        host_posix::WideOfBytes(std::string_view(link.data(), static_cast<std::size_t>(length)));
    if (path.size() < nSize) {
        CopyWithItsEnd(path, lpFilename);
        return static_cast<DWORD>(path.size());
    }
    path.resize(nSize - 1);
    CopyWithItsEnd(path, lpFilename);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}
