#include "collect/host_names.h"

#include <cstddef>

#include "collect/path_text.h"
#include "host/ascii_case.h"
#include "host/utf16.h"

namespace {

// Windows opens these as devices whatever folder or extension a path gives
// them: CON, PRN, AUX and NUL since DOS, CONIN$ and CONOUT$ from Windows 8.
const char* const RESERVED_DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
const char FORBIDDEN_NAME_CHARACTERS[] = "\\/:*?\"<>|";

bool SameTextNoCase(const WCHAR* text, std::size_t length, const char* upperCase) {
    for (std::size_t i = 0; i < length; ++i)
        if (upperCase[i] == '\0' || FoldAsciiLetter(text[i]) != static_cast<WCHAR>(upperCase[i]))
            return false;
    return upperCase[length] == '\0';
}

bool SameWideTextNoAsciiCase(const WCHAR* first, const WCHAR* second) {
    for (; *first != 0; ++first, ++second)
        if (FoldAsciiLetter(*first) != FoldAsciiLetter(*second)) return false;
    return *second == 0;
}

// COM and LPT take 1 to 9 as their number, or a superscript digit, which
// Windows folds onto 1, 2 or 3.
bool IsDeviceNumber(WCHAR unit) {
    return (unit >= '1' && unit <= '9') || unit == 0x00B9 || unit == 0x00B2 || unit == 0x00B3;
}

// Windows reads a name as a device after cutting it at its first dot and
// dropping the blanks that end what is left; blanks in front stay.
bool IsReservedDeviceName(const WCHAR* name) {
    std::size_t stemLength = 0;
    while (name[stemLength] != 0 && name[stemLength] != '.') ++stemLength;
    while (stemLength > 0 && name[stemLength - 1] == ' ') --stemLength;
    for (const char* device : RESERVED_DEVICE_NAMES)
        if (SameTextNoCase(name, stemLength, device)) return true;
    if (stemLength == 4 && IsDeviceNumber(name[3]))
        return SameTextNoCase(name, 3, "COM") || SameTextNoCase(name, 3, "LPT");
    return false;
}

bool IsForbiddenNameUnit(WCHAR unit) {
    if (unit < 0x20) return true;
    for (const char* forbidden = FORBIDDEN_NAME_CHARACTERS; *forbidden != '\0'; ++forbidden)
        if (unit == static_cast<WCHAR>(*forbidden)) return true;
    return false;
}

}  // namespace

bool SameTextAsHostFolds(const WCHAR* first, const WCHAR* second) {
    const std::size_t length = TextLength(first);
    if (length != TextLength(second)) return false;
    WCHAR firstUpper[MAX_PATH];
    WCHAR secondUpper[MAX_PATH];
    // Mapped a buffer's length at a time, and a surrogate pair never cut
    // between two of them.
    for (std::size_t done = 0; done < length;) {
        std::size_t chunk = length - done < MAX_PATH ? length - done : MAX_PATH;
        if (done + chunk < length && utf16::IsHighSurrogate(static_cast<char16_t>(first[done + chunk - 1])))
            --chunk;
        const int units = static_cast<int>(chunk);
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, first + done, units, firstUpper, MAX_PATH) !=
                units ||
            LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, second + done, units, secondUpper, MAX_PATH) !=
                units)
            return false;
        for (std::size_t i = 0; i < chunk; ++i)
            if (firstUpper[i] != secondUpper[i]) return false;
        done += chunk;
    }
    return true;
}

bool IsStorableHostName(const WCHAR* name) {
    const std::size_t length = TextLength(name);
    if (length == 0) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (IsForbiddenNameUnit(name[i])) return false;
        // A surrogate counts only as half of a pair: a lone one is no
        // character, which Windows' rules for names speak of, and UTF-8,
        // which POSIX names are, has none.
        const char32_t unit = static_cast<char16_t>(name[i]);
        const char32_t next = static_cast<char16_t>(name[i + 1]);
        if (utf16::IsHighSurrogate(unit) && utf16::IsLowSurrogate(next))
            ++i;
        else if (utf16::IsHighSurrogate(unit) || utf16::IsLowSurrogate(unit))
            return false;
    }
    // Windows drops a trailing dot or blank, which also rules out "." and "..".
    if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
    return !IsReservedDeviceName(name);
}

bool IsOnlyTheShortNameOf(const WIN32_FIND_DATAW* found, const WCHAR* name) {
    if (found == nullptr || found->cAlternateFileName[0] == 0) return false;
    // Short names are matched without regard to ASCII case.
    if (!SameWideTextNoAsciiCase(found->cAlternateFileName, name)) return false;
    return !SameTextAsHostFolds(found->cFileName, name);
}

bool ReachesAnotherFileByShortName(const WCHAR* hostPath, const WCHAR* name) {
    // The name holds no wildcard (those are refused), so the search is for
    // this one path.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(hostPath, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    (void)FindClose(search);
    return IsOnlyTheShortNameOf(&found, name);
}
