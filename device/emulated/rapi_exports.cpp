// The seven operations of device/rapi.h, answered by the process's emulated
// device. Nothing may escape across the C boundary: any exception, such as
// running out of memory, becomes the operation's failure result.
#include <cstdint>

#include "device/emulated/device.h"
#include "device/rapi.h"

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
    try {
        return emulated::ProcessDevice().Init();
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

BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount, LPLPCE_FIND_DATA ppFindDataArray) {
    try {
        return emulated::ProcessDevice().FindAllFiles(szPath, dwFlags, lpdwFoundCount, ppFindDataArray) ? TRUE
                                                                                                         : FALSE;
    } catch (...) {
        return FALSE;
    }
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
        const std::uintptr_t handle = emulated::ProcessDevice().Open(lpFileName, dwDesiredAccess, dwShareMode,
                                                                     dwCreationDisposition, dwFlagsAndAttributes);
        return handle == 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
    } catch (...) {
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    (void)lpOverlapped;
    try {
        return emulated::ProcessDevice().Read(reinterpret_cast<std::uintptr_t>(hFile), lpBuffer, nNumberOfBytesToRead,
                                              lpNumberOfBytesRead)
                   ? TRUE
                   : FALSE;
    } catch (...) {
        if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
        return FALSE;
    }
}

BOOL WINAPI CeCloseHandle(HANDLE hObject) {
    try {
        return emulated::ProcessDevice().Close(reinterpret_cast<std::uintptr_t>(hObject)) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // extern "C"
