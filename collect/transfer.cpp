#include "collect/transfer.h"

#include <cstddef>

#include "collect/path_text.h"
#include "device/rapi.h"

const WCHAR HOST_MODULE_DIR[] = TEXT("mods.d\\");

namespace {

const char* const RESERVED_DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL"};
const char FORBIDDEN_NAME_CHARACTERS[] = "\\/:*?\"<>|";

WCHAR FoldAsciiLetter(WCHAR unit) {
    return (unit >= 'a' && unit <= 'z') ? static_cast<WCHAR>(unit - ('a' - 'A')) : unit;
}

bool SameTextNoCase(const WCHAR* text, std::size_t length, const char* upperCase) {
    for (std::size_t i = 0; i < length; ++i)
        if (upperCase[i] == '\0' || FoldAsciiLetter(text[i]) != static_cast<WCHAR>(upperCase[i]))
            return false;
    return upperCase[length] == '\0';
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, alone or before a dot.
bool IsReservedDeviceName(const WCHAR* name) {
    std::size_t stemLength = 0;
    while (name[stemLength] != 0 && name[stemLength] != '.') ++stemLength;
    for (const char* device : RESERVED_DEVICE_NAMES)
        if (SameTextNoCase(name, stemLength, device)) return true;
    if (stemLength == 4 && name[3] >= '1' && name[3] <= '9')
        return SameTextNoCase(name, 3, "COM") || SameTextNoCase(name, 3, "LPT");
    return false;
}

bool IsForbiddenNameUnit(WCHAR unit) {
    if (unit < 0x20) return true;
    for (const char* forbidden = FORBIDDEN_NAME_CHARACTERS; *forbidden != '\0'; ++forbidden)
        if (unit == static_cast<WCHAR>(*forbidden)) return true;
    return false;
}

// Copies the file's data through the one buffer until a read brings 0 bytes;
// each read, the last one included, is followed by the write of what it
// brought. False, with the message printed, when a read or a write failed.
bool CopyFileData(HANDLE deviceFile, HANDLE hostFile) {
    BYTE buffer[TRANSFER_BUFFER_SIZE];
    DWORD bytesRead = 0;
    do {
        if (!CeReadFile(deviceFile, buffer, TRANSFER_BUFFER_SIZE, &bytesRead, nullptr)) {
            PrintWide(TEXT("Error !!! Reading Windows CE file"));
            return false;
        }
        DWORD bytesWritten = 0;
        if (!WriteFile(hostFile, buffer, bytesRead, &bytesWritten, nullptr)) {
            PrintWide(TEXT("Error !!! Writing hostfile"));
            return false;
        }
    } while (bytesRead != 0);
    return true;
}

}  // namespace

bool IsStorableHostName(const WCHAR* name) {
    const std::size_t length = TextLength(name);
    if (length == 0) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (IsForbiddenNameUnit(name[i])) return false;
    // Windows drops a trailing dot or blank, which also rules out "." and "..".
    if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
    return !IsReservedDeviceName(name);
}

bool CopyModuleFile(const WCHAR* directoryPath, const WCHAR* name) {
    // A device path that does not fit is one the device cannot open.
    WCHAR devicePath[MAX_PATH];
    if (!JoinPathText(devicePath, directoryPath, name)) {
        PrintWide(TEXT("Unable to open Windows CE file"));
        return false;
    }
    HANDLE deviceFile = CeCreateFile(devicePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (deviceFile == INVALID_HANDLE_VALUE) {
        PrintWide(TEXT("Unable to open Windows CE file"));
        return false;
    }

    WCHAR hostPath[MAX_PATH];
    HANDLE hostFile = INVALID_HANDLE_VALUE;
    HoldInterruptions();
    // FILE_SHARE_DELETE lets an interruption remove the file while it is open.
    if (IsStorableHostName(name) && JoinPathText(hostPath, HOST_MODULE_DIR, name))
        hostFile = CreateFileW(hostPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hostFile != INVALID_HANDLE_VALUE) RemoveOnInterruption(hostPath);
    ReleaseInterruptions();
    if (hostFile == INVALID_HANDLE_VALUE) {
        PrintWide(TEXT("Unable to open host/destination file "));
        PrintWide(HOST_MODULE_DIR);
        PrintWide(name);
        (void)CeCloseHandle(deviceFile);
        return false;
    }

    bool whole = CopyFileData(deviceFile, hostFile);
    (void)CeCloseHandle(deviceFile);
    // Write-back errors, on network drives above all, often show only here:
    // a module whose data never reached the disk is not a copy.
    if (!CloseHandle(hostFile) && whole) {
        PrintWide(TEXT("Error !!! Writing hostfile"));
        whole = false;
    }
    // CREATE_ALWAYS has already emptied any earlier file of this name, so no
    // file at all is the only state that cannot pass for a whole module.
    // Should the removal fail too, nothing more can be done and the walk goes on.
    if (!whole) (void)DeleteFileW(hostPath);
    RemoveOnInterruption(nullptr);
    return true;
}
