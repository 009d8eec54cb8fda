// The tool's wait for an object on a thread that may own windows. A window's
// thread that waits without taking its messages holds up every program that
// sends that window a message: a follow-on installer that broadcasts a
// change of settings with SendMessage would wait for the tool as the tool
// waits for it. RAPI.dll may leave a window on the thread that connected,
// and Microsoft's RAPI documentation asks for a wait that takes messages
// while it waits for a connection.
#pragma once

#include "host/win32.h"

// Waits until the object is signalled, for at most milliseconds (INFINITE:
// without a limit), and answers as WaitForSingleObject does: WAIT_OBJECT_0,
// WAIT_TIMEOUT once the limit has passed, WAIT_FAILED. On Windows, once
// user32.dll is in the process, every message that comes to the thread
// meanwhile is dispatched, and the limit holds from the call, however often a
// message wakes the wait; without user32.dll no thread owns a window, and
// the wait is WaitForSingleObject's. Elsewhere it is WaitForSingleObject's.
DWORD WaitForObjectDispatchingMessages(HANDLE object, DWORD milliseconds);
