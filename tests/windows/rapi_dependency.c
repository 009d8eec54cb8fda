/* A library that the incomplete stand-in rapi.dll imports. Loaded from the
   working folder, it would be a planted DLL running inside modcollect: it
   leaves a marker file in the current folder whenever it is loaded, so a
   scenario can tell whether it ran. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE marker = CreateFileA("rapi_dependency.loaded", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
        if (marker != INVALID_HANDLE_VALUE) (void)CloseHandle(marker);
    }
    return TRUE;
}

__declspec(dllexport) HRESULT RapiDependencyReady(void) {
    return S_OK;
}
