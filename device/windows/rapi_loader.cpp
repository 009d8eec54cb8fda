// The Remote API operations of the product: they reach the system's
// RAPI.dll, loaded at the first connection attempt.
#include <windows.h>

#include "device/rapi.h"
#include "host/windows/entry_point.h"
#include "host/windows/interruption.h"
#include "host/windows/system_library.h"

namespace {

using host_windows::FindEntryPoint;

// Loaded by its full path in the system directory: the DLL search order
// starts in the application's and the working folder, where an installer's
// download could have planted a RAPI.dll of its own.
const wchar_t kRapiLibrary[] = L"RAPI.dll";

// Windows 8 on, and Vista and 7 with their 2011 loader update (KB2533623),
// export it; XP does not, nor Vista and 7 without the update. It is looked
// up rather than imported, or the tool would not start there.
using SetDefaultDllDirectoriesCall = decltype(&SetDefaultDllDirectories);

struct RapiEntryPoints {
    HRESULT(WINAPI* init)();
    // Not required: a RAPI.dll without it serves every other operation, and
    // a caller that asks for it is told that it is missing.
    HRESULT(WINAPI* init_ex)(RAPIINIT*);
    HRESULT(WINAPI* uninit)();
    BOOL(WINAPI* find_all_files)(LPCWSTR, DWORD, LPDWORD, LPLPCE_FIND_DATA);
    HRESULT(WINAPI* free_buffer)(LPVOID);
    HANDLE(WINAPI* create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* close_handle)(HANDLE);
};

RapiEntryPoints rapi = {};
bool rapi_loaded = false;
// A connection that CeRapiInitEx asked for is made after the call has
// returned, and what it starts may register a console handler too: the
// handler is renewed once more at the first operation after the request,
// which is always a listing, the walk's first.
bool renew_at_next_operation = false;

void RenewAfterConnecting() {
    if (!renew_at_next_operation) return;
    renew_at_next_operation = false;
    RenewInterruptionCleanup();
}

// What RAPI.dll imports, and what it loads by bare name while it runs, is
// still searched for, and the search starts in the exe's own folder, which
// an installer makes the working folder: it puts modcollect.exe beside
// mods.d and Trelvane.exe. Where the system has default DLL directories, the
// system folder becomes the whole search of the run. RAPI.dll's imports are
// looked for there by the load's flag as well, since the altered search of a
// full path would still reach the working folder and the path. Elsewhere a
// DLL directory of its own takes the working folder out of every later
// search, though not the exe's folder: nothing more is offered there. It is
// the system folder, which the search holds anyway: Windows also takes an
// empty text for that, but Wine reads an empty one as none at all. Should
// either call fail, no load is risked.
bool ConfineDllSearch(const wchar_t* system_folder, DWORD& load_flags) {
    SetDefaultDllDirectoriesCall set_default_dll_directories = nullptr;
    if (FindEntryPoint(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories",
                       set_default_dll_directories)) {
        load_flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
        return set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    load_flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    return SetDllDirectoryW(system_folder);
}

bool LoadRapi() {
    if (rapi_loaded) return true;
    // Without a path for the library, the search is left as it is.
    wchar_t path[MAX_PATH];
    wchar_t system_folder[MAX_PATH];
    if (!SystemFolderPath(kRapiLibrary, path) || !SystemFolderPath(L"", system_folder)) return false;
    DWORD load_flags = 0;
    if (!ConfineDllSearch(system_folder, load_flags)) return false;

    // A missing library or one of its dependencies must not raise a loader
    // dialog in the middle of an unattended install.
    const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryExW(path, nullptr, load_flags);
    (void)SetErrorMode(previous_mode);
    if (library == nullptr) return false;
    // The library may have registered a console handler of its own, which
    // would run before the tool's.
    RenewInterruptionCleanup();

    RapiEntryPoints found = {};
    if (!FindEntryPoint(library, "CeRapiInit", found.init) ||
        !FindEntryPoint(library, "CeRapiUninit", found.uninit) ||
        !FindEntryPoint(library, "CeFindAllFiles", found.find_all_files) ||
        !FindEntryPoint(library, "CeRapiFreeBuffer", found.free_buffer) ||
        !FindEntryPoint(library, "CeCreateFile", found.create_file) ||
        !FindEntryPoint(library, "CeReadFile", found.read_file) ||
        !FindEntryPoint(library, "CeCloseHandle", found.close_handle)) {
        (void)FreeLibrary(library);
        return false;
    }
    (void)FindEntryPoint(library, "CeRapiInitEx", found.init_ex);
    rapi = found;
    rapi_loaded = true;
    return true;
}

}  // namespace

extern "C" {

HRESULT WINAPI CeRapiInit(void) {
    if (!LoadRapi()) return E_FAIL;
    const HRESULT result = rapi.init();
    // The connection may start what registers a handler, too.
    RenewInterruptionCleanup();
    return result;
}

HRESULT WINAPI CeRapiInitEx(RAPIINIT* pRapiInit) {
    if (!LoadRapi()) return E_FAIL;
    // Said as Windows says a function a library lacks, and without an event:
    // there is no attempt to wait for.
    const DWORD missing = ERROR_PROC_NOT_FOUND;
    if (rapi.init_ex == nullptr) return HRESULT_FROM_WIN32(missing);
    const HRESULT result = rapi.init_ex(pRapiInit);
    RenewInterruptionCleanup();
    renew_at_next_operation = true;
    return result;
}

HRESULT WINAPI CeRapiUninit(void) {
    renew_at_next_operation = false;
    const HRESULT result = rapi_loaded ? rapi.uninit() : E_FAIL;
    // Windows hands the DLL directory on to the programs the process starts,
    // and the follow-on installer starts right after the disconnect, on every
    // path that starts it: with the default search given back here, it gets
    // the search it would have had. It is done here, where the search was
    // changed, because the run itself calls nothing of Windows alone. Default
    // DLL directories are the process's own and go to no child. Where the
    // system lacks them, what RAPI.dll still loads after its disconnect is
    // searched for in the working folder again.
    (void)SetDllDirectoryW(nullptr);
    return result;
}

// RAPI.dll may load user32.dll at any of its calls; after each of the three
// that the walk makes again and again, the hidden window that takes the
// session's end is started once it has.
BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount,
                           LPLPCE_FIND_DATA ppFindDataArray) {
    RenewAfterConnecting();
    const BOOL listed =
        rapi_loaded ? rapi.find_all_files(szPath, dwFlags, lpdwFoundCount, ppFindDataArray) : FALSE;
    WatchSessionEndOnceUser32IsIn();
    return listed;
}

HRESULT WINAPI CeRapiFreeBuffer(LPVOID Buffer) {
    return rapi_loaded ? rapi.free_buffer(Buffer) : E_FAIL;
}

HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!rapi_loaded) return INVALID_HANDLE_VALUE;
    HANDLE opened = rapi.create_file(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
    WatchSessionEndOnceUser32IsIn();
    return opened;
}

BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped) {
    const BOOL read =
        rapi_loaded ? rapi.read_file(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped)
                    : FALSE;
    WatchSessionEndOnceUser32IsIn();
    return read;
}

BOOL WINAPI CeCloseHandle(HANDLE hObject) {
    return rapi_loaded ? rapi.close_handle(hObject) : FALSE;
}

}  // extern "C"
