/* A rapi.dll that offers the connection and nothing else: modcollect must
   find all seven operations or take the library for missing. If it went by
   CeRapiInit alone, it would report a connection and then call through an
   entry point that does not exist. It imports rapi_dependency.dll, which the
   system does not hold: a scenario gives it a folder of the search path, or
   plants it in the working folder, where it must never be looked for. */
#include <windows.h>

__declspec(dllimport) HRESULT RapiDependencyReady(void);

HRESULT WINAPI CeRapiInit(void) {
    return RapiDependencyReady();
}

HRESULT WINAPI CeRapiUninit(void) {
    return S_OK;
}
