// The operations of device/rapi.h, answered by the process's emulated
// device: linked into the tool off Windows, and exported from the stand-in
// rapi.dll on Windows. Nothing may escape across the C boundary: any
// exception, such as running out of memory, becomes the operation's failure.
#include <cstdint>

#include "device/emulated/device.h"
#include "device/rapi.h"

namespace {

// WCHAR is char16_t off Windows and wchar_t, also 16 bits, on it.
const char16_t* AsDeviceText(LPCWSTR text) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t));
    return reinterpret_cast<const char16_t*>(text);
}

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
    try {
        return emulated::ProcessDevice().Init();
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT WINAPI CeRapiInitEx(RAPIINIT* pRapiInit) {
    try {
        return emulated::ProcessDevice().InitEx(pRapiInit);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT WINAPI CeRapiUninit(void) {
    try {
        return emulated::ProcessDevice().Uninit();
    } catch (...) {
        return E_FAIL;
    }
}

BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount,
                           LPLPCE_FIND_DATA ppFindDataArray) {
    // DWORD is not std::uint32_t on Windows, so the results pass through locals.
    std::uint32_t count = 0;
    CE_FIND_DATA* array = nullptr;
    bool listed = false;
    try {
        listed = emulated::ProcessDevice().FindAllFiles(AsDeviceText(szPath), dwFlags,
                                                        lpdwFoundCount != nullptr ? &count : nullptr,
                                                        ppFindDataArray != nullptr ? &array : nullptr);
    } catch (...) {
        listed = false;
    }
    if (lpdwFoundCount != nullptr) *lpdwFoundCount = listed ? count : 0;
    if (ppFindDataArray != nullptr) *ppFindDataArray = listed ? array : nullptr;
    return listed ? TRUE : FALSE;
}

HRESULT WINAPI CeRapiFreeBuffer(LPVOID Buffer) {
    try {
        return emulated::ProcessDevice().FreeBuffer(Buffer);
    } catch (...) {
        return E_FAIL;
    }
}

HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    try {
        const std::uintptr_t handle =
            emulated::ProcessDevice().Open(AsDeviceText(lpFileName), dwDesiredAccess, dwShareMode,
                                           dwCreationDisposition, dwFlagsAndAttributes);
        return handle == 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
    } catch (...) {
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    (void)lpOverlapped;
    std::uint32_t delivered = 0;
    bool read = false;
    try {
        read = emulated::ProcessDevice().Read(reinterpret_cast<std::uintptr_t>(hFile), lpBuffer,
                                              nNumberOfBytesToRead,
                                              lpNumberOfBytesRead != nullptr ? &delivered : nullptr);
    } catch (...) {
        read = false;
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = read ? delivered : 0;
    return read ? TRUE : FALSE;
}

BOOL WINAPI CeCloseHandle(HANDLE hObject) {
    try {
        return emulated::ProcessDevice().Close(reinterpret_cast<std::uintptr_t>(hObject)) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // extern "C"
