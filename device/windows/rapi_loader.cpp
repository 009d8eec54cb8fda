// The seven Remote API operations of the product: they reach the system's
// RAPI.dll, loaded at the first connection attempt.
#include <windows.h>

#include "device/rapi.h"

namespace {

// Loaded by its full path in the system directory: the DLL search order
// starts in the application's and the working folder, where an installer's
// download could have planted a RAPI.dll of its own.
const wchar_t RAPI_LIBRARY[] = L"\\RAPI.dll";

struct RapiEntryPoints {
    HRESULT(WINAPI* init)();
    HRESULT(WINAPI* uninit)();
    BOOL(WINAPI* findAllFiles)(LPCWSTR, DWORD, LPDWORD, LPLPCE_FIND_DATA);
    HRESULT(WINAPI* freeBuffer)(LPVOID);
    HANDLE(WINAPI* createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* closeHandle)(HANDLE);
};

RapiEntryPoints rapi = {};
bool rapiLoaded = false;

template <typename Function>
bool FindEntryPoint(HMODULE library, const char* name, Function& entry) {
    // GetProcAddress hands back a generic function pointer; the cast through
    // void* is how the platform means it to be used.
    entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return entry != nullptr;
}

bool LoadRapi() {
    if (rapiLoaded) return true;
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const UINT suffixLength = sizeof RAPI_LIBRARY / sizeof RAPI_LIBRARY[0];
    if (length == 0 || length + suffixLength > MAX_PATH) return false;
    // What RAPI.dll imports is still searched for, and the search would look
    // in the working folder right after RAPI.dll's own folder. A DLL
    // directory of its own takes the working folder out of every later load
    // of the run, RAPI.dll's own ones included. It is the system folder, which
    // the search holds anyway: Windows also takes an empty text for that, but
    // Wine reads an empty one as none at all. Should it fail, no load is risked.
    if (!SetDllDirectoryW(path)) return false;
    for (UINT i = 0; i < suffixLength; ++i) path[length + i] = RAPI_LIBRARY[i];

    // A missing library or one of its dependencies must not raise a loader
    // dialog in the middle of an unattended install.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    (void)SetErrorMode(previousMode);
    if (library == nullptr) return false;

    RapiEntryPoints found = {};
    if (!FindEntryPoint(library, "CeRapiInit", found.init) ||
        !FindEntryPoint(library, "CeRapiUninit", found.uninit) ||
        !FindEntryPoint(library, "CeFindAllFiles", found.findAllFiles) ||
        !FindEntryPoint(library, "CeRapiFreeBuffer", found.freeBuffer) ||
        !FindEntryPoint(library, "CeCreateFile", found.createFile) ||
        !FindEntryPoint(library, "CeReadFile", found.readFile) ||
        !FindEntryPoint(library, "CeCloseHandle", found.closeHandle)) {
        (void)FreeLibrary(library);
        return false;
    }
    rapi = found;
    rapiLoaded = true;
    return true;
}

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
    return LoadRapi() ? rapi.init() : E_FAIL;
}

HRESULT WINAPI CeRapiUninit(void) {
    return rapiLoaded ? rapi.uninit() : E_FAIL;
}

BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount,
                           LPLPCE_FIND_DATA ppFindDataArray) {
    return rapiLoaded ? rapi.findAllFiles(szPath, dwFlags, lpdwFoundCount, ppFindDataArray) : FALSE;
}

HRESULT WINAPI CeRapiFreeBuffer(LPVOID Buffer) {
    return rapiLoaded ? rapi.freeBuffer(Buffer) : E_FAIL;
}

HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!rapiLoaded) return INVALID_HANDLE_VALUE;
    return rapi.createFile(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    return rapiLoaded
               ? rapi.readFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped)
               : FALSE;
}

BOOL WINAPI CeCloseHandle(HANDLE hObject) {
    return rapiLoaded ? rapi.closeHandle(hObject) : FALSE;
}

}  // extern "C"
