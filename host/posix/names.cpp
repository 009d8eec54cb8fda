// How the host knows its file names: the search for one path, and letter case.
#include <locale.h>
#include <sys/stat.h>

#include <cwctype>
#include <optional>
#include <string>
#include <string_view>

#include "host/ascii_case.h"
#include "host/posix/handles.h"
#include "host/posix/identity.h"
#include "host/posix/text.h"
#include "host/utf16.h"

namespace {

// The C library's own Unicode case data, whatever locale the process runs in;
// without it only ASCII letters have an uppercase form.
locale_t UnicodeCase() {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return unicode;
}

WCHAR UpperCase(WCHAR unit) {
    if (utf16::IsHighSurrogate(unit) || utf16::IsLowSurrogate(unit)) return unit;
    const locale_t unicode = UnicodeCase();
    if (unicode == static_cast<locale_t>(nullptr)) return FoldAsciiLetter(unit);
    const wint_t upper = towupper_l(static_cast<wint_t>(unit), unicode);
    if (upper > 0xFFFF || utf16::IsHighSurrogate(upper) || utf16::IsLowSurrogate(upper)) return unit;
    return static_cast<WCHAR>(upper);
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr) return INVALID_HANDLE_VALUE;
    const std::u16string_view path(lpFileName);
    if (path.find_first_of(u"*?") != std::u16string_view::npos) return INVALID_HANDLE_VALUE;
    const std::size_t separator = path.find_last_of(u"\\/");
    const std::u16string_view name =
        separator == std::u16string_view::npos ? path : path.substr(separator + 1);
    if (name.empty() || name.size() >= MAX_PATH) return INVALID_HANDLE_VALUE;

    const std::optional<std::string> host_path = host_posix::HostPathToUtf8(path);
    if (!host_path) return INVALID_HANDLE_VALUE;
    struct stat info {};
    if (lstat(host_path->c_str(), &info) != 0) return INVALID_HANDLE_VALUE;
    HANDLE search = host_posix::NewHandle(host_posix::ObjectKind::Search);
    if (search == nullptr) return INVALID_HANDLE_VALUE;

    *lpFindFileData = WIN32_FIND_DATAW{};
    lpFindFileData->dwFileAttributes = host_posix::AttributesOfStat(info);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    lpFindFileData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    lpFindFileData->nFileSizeLow = static_cast<DWORD>(size);
    name.copy(lpFindFileData->cFileName, name.size());
    return search;
}

BOOL FindClose(HANDLE hFindFile) {
    if (host_posix::ObjectOf(hFindFile, host_posix::ObjectKind::Search) == nullptr) return FALSE;
    host_posix::DropHandle(hFindFile);
    return TRUE;
}

int LCMapStringW(LCID Locale, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr, int cchDest) {
    if (Locale != LOCALE_INVARIANT || dwMapFlags != LCMAP_UPPERCASE || lpSrcStr == nullptr || cchSrc == 0 ||
        cchSrc < -1 || cchDest < 0)
        return 0;
    const std::size_t length =
        cchSrc == -1 ? std::u16string_view(lpSrcStr).size() + 1 : static_cast<std::size_t>(cchSrc);
    if (length > static_cast<std::size_t>(INT32_MAX)) return 0;
    if (cchDest == 0) return static_cast<int>(length);
    if (lpDestStr == nullptr || static_cast<std::size_t>(cchDest) < length) return 0;
    for (std::size_t i = 0; i < length; ++i) lpDestStr[i] = UpperCase(lpSrcStr[i]);
    return static_cast<int>(length);
}
