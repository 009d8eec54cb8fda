#include "host/file_removal.h"

namespace {

// Windows XP's kernel32.dll lacks the call (Vista brought it); Vista to
// Windows 10 1511 have it without the class of its POSIX form
// (FileDispositionInfoEx, from 10 1607 on) and refuse that class, and file
// systems other than NTFS refuse the POSIX form: either way the removal is
// DeleteFileW's. Looked up at run time, so that the exe still starts on XP.
// The build targets Windows XP, whose headers leave the newer forms out: the
// class and flags as Microsoft documents them.
using SetFileInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
constexpr int kFileDispositionInfoEx = 21;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
    DWORD Flags;
};

SetFileInformationCall SetFileInformation() {
    static const SetFileInformationCall found = [] {
        HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        FARPROC call = kernel32 != nullptr ? GetProcAddress(kernel32, "SetFileInformationByHandle") : nullptr;
        return reinterpret_cast<SetFileInformationCall>(reinterpret_cast<void (*)()>(call));
    }();
    return found;
}

// The name removed at once, even while others hold the file open.
bool RemovedWithPosixSemantics(const WCHAR* path) {
    SetFileInformationCall set_information = SetFileInformation();
    if (set_information == nullptr) return false;
    // Opened as the entry itself, never followed; a folder does not open.
    HANDLE entry = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    DispositionInfoEx disposition = {kDispositionDelete | kDispositionPosixSemantics};
    const bool removed =
        set_information(entry, kFileDispositionInfoEx, &disposition, sizeof disposition) != FALSE;
    (void)CloseHandle(entry);
    return removed;
}

}  // namespace

BOOL RemoveHostFileName(const WCHAR* path) {
    if (RemovedWithPosixSemantics(path)) return TRUE;
    return DeleteFileW(path);
}
