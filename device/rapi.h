// The operations of the Windows CE Remote API that modcollect calls, with the
// record a listing hands over and the one a connection attempt hands back. On
// Windows they reach the system's RAPI.dll; elsewhere they reach the emulated
// device.
#pragma once

#include <cstddef>

#include "host/win32.h"

#define FAF_ATTRIBUTES 0x00000001u
#define FAF_NAME 0x00000080u

struct CE_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
};
typedef CE_FIND_DATA* LPCE_FIND_DATA;
typedef LPCE_FIND_DATA* LPLPCE_FIND_DATA;

// The record crosses the link and the DLL boundary as laid out by the platform.
static_assert(sizeof(CE_FIND_DATA) == 560, "CE_FIND_DATA must keep the platform's layout");
static_assert(offsetof(CE_FIND_DATA, cFileName) == 40, "cFileName must sit at offset 40");

// What CeRapiInitEx is given and hands back, as Microsoft documents it: the
// caller sets cbSize to the record's size; heRapiInit is the event that is
// set once the connection is made or has failed, which RAPI owns (the caller
// does not close it), and hrRapiInit then holds the connection's result.
struct RAPIINIT {
    DWORD cbSize;
    HANDLE heRapiInit;
    HRESULT hrRapiInit;
};

static_assert(offsetof(RAPIINIT, heRapiInit) == sizeof(HANDLE) &&
                  offsetof(RAPIINIT, hrRapiInit) == 2 * sizeof(HANDLE),
              "RAPIINIT must keep the platform's layout");

extern "C" {
// Returns once it is connected, or has failed: without a device, never.
HRESULT WINAPI CeRapiInit(void);
// Asks for the connection and returns at once. A failure here means no
// attempt was begun, and no event is handed back: E_INVALIDARG for a record
// of another size, and on Windows HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)
// where RAPI.dll has no CeRapiInitEx. Otherwise the attempt goes on until its
// event is set or CeRapiUninit stops it; CeRapiUninit is called after it,
// whatever came of it.
HRESULT WINAPI CeRapiInitEx(RAPIINIT* pRapiInit);
// Closes the connection, or stops an attempt that CeRapiInitEx began. On
// Windows it also gives back the DLL search that the load of RAPI.dll
// narrowed, before the follow-on program starts.
HRESULT WINAPI CeRapiUninit(void);
BOOL WINAPI CeFindAllFiles(LPCWSTR szPath, DWORD dwFlags, LPDWORD lpdwFoundCount,
                           LPLPCE_FIND_DATA ppFindDataArray);
HRESULT WINAPI CeRapiFreeBuffer(LPVOID Buffer);
HANDLE WINAPI CeCreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                           LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                           DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI CeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                       LPOVERLAPPED lpOverlapped);
BOOL WINAPI CeCloseHandle(HANDLE hObject);
}
