/* A rapi.dll that offers the connection and nothing else: modcollect must
   find all seven operations or take the library for missing. If it went by
   CeRapiInit alone, it would report a connection and then call through an
   entry point that does not exist. */
#include <windows.h>

HRESULT WINAPI CeRapiInit(void) {
    return S_OK;
}

HRESULT WINAPI CeRapiUninit(void) {
    return S_OK;
}
