// The entries of the interruption clean-up that Windows alone has, declared so
// that a test program can drive each ending through them: Wine cannot send a
// console its Ctrl+Break, close, logoff or shutdown.
#pragma once

#include <windows.h>

// The console control handler that InstallInterruptionCleanup registers. On
// the events that end the run (EndsTheRun, host/windows/session_end.h) it
// takes the hold for good, removes the named host file and ends the process
// with STATUS_CONTROL_C_EXIT; it does not return then. FALSE on every other
// event, a logoff that is not the run's own among them.
BOOL WINAPI OnConsoleControl(DWORD event);

// The hidden window's handling of the session's end (WM_ENDSESSION with
// wparam TRUE), which does what OnConsoleControl does on a logoff
// (ENDSESSION_LOGOFF in lparam) or a shutdown.
LRESULT CALLBACK OnSessionWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the console handler again, in front of any that a library loaded
// since has registered, and does what WatchSessionEndOnceUser32IsIn does:
// called once RAPI.dll is loaded, and after it has connected.
void RenewInterruptionCleanup();

// Once user32.dll or gdi32.dll is in the process, starts the hidden window
// that takes the session's end, and returns once it is made: called after
// every call into RAPI.dll that the run makes often, as the library may load
// either at any call. Cheap where the window is there or neither is loaded.
void WatchSessionEndOnceUser32IsIn();
