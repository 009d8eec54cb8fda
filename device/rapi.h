// The seven operations of the Windows CE Remote API that modcollect calls,
// with the record a listing hands over. On Windows they reach the system's
// RAPI.dll; elsewhere they reach the emulated device.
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

extern "C" {
HRESULT WINAPI CeRapiInit(void);
// Closes the connection. On Windows it also gives back the DLL search that
// the load of RAPI.dll narrowed, before the follow-on program starts.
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
