/* A rapi.dll with all its operations that, asked to connect either way,
   loads a library by bare name, as a library may at run time, and then finds
   no device. The scenarios put rapi_dependency.dll, which leaves a marker, in
   the working folder beside modcollect.exe, as an installer lays them out:
   where the search starts in the exe's own folder, it is taken from there. */
#include <windows.h>

HRESULT WINAPI CeRapiInit(void) {
    /* Kept loaded: its marker is all that is asked of it. */
    (void)LoadLibraryW(L"rapi_dependency.dll");
    return E_FAIL;
}

typedef struct {
    DWORD cbSize;
    HANDLE heRapiInit;
    HRESULT hrRapiInit;
} RAPIINIT;

HRESULT WINAPI CeRapiInitEx(RAPIINIT* init) {
    (void)init;
    (void)LoadLibraryW(L"rapi_dependency.dll");
    return E_FAIL;
}

HRESULT WINAPI CeRapiUninit(void) {
    return E_FAIL;
}

BOOL WINAPI CeFindAllFiles(LPCWSTR path, DWORD flags, LPDWORD count, LPVOID* found) {
    (void)path;
    (void)flags;
    (void)count;
    (void)found;
    return FALSE;
}

HRESULT WINAPI CeRapiFreeBuffer(LPVOID buffer) {
    (void)buffer;
    return E_FAIL;
}

HANDLE WINAPI CeCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD attributes, HANDLE model) {
    (void)name;
    (void)access;
    (void)share;
    (void)security;
    (void)disposition;
    (void)attributes;
    (void)model;
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD wanted, LPDWORD read, LPOVERLAPPED overlapped) {
    (void)file;
    (void)buffer;
    (void)wanted;
    (void)read;
    (void)overlapped;
    return FALSE;
}

BOOL WINAPI CeCloseHandle(HANDLE object) {
    (void)object;
    return FALSE;
}
