#include <windows.h>

#include "host/message_wait.h"
#include "host/windows/entry_point.h"

namespace {

using host_windows::FindEntryPoint;

// Taken from user32.dll as the process has it: the exe imports nothing of
// user32, which it would otherwise load into every run.
struct MessageCalls {
    decltype(&MsgWaitForMultipleObjects) wait = nullptr;
    decltype(&PeekMessageW) peek = nullptr;
    decltype(&TranslateMessage) translate = nullptr;
    decltype(&DispatchMessageW) dispatch = nullptr;
};

// False where user32.dll is not in the process: then no thread of it can
// own a window, and nobody can be held up by a message to one.
bool FindMessageCalls(MessageCalls& calls) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 != nullptr && FindEntryPoint(user32, "MsgWaitForMultipleObjects", calls.wait) &&
           FindEntryPoint(user32, "PeekMessageW", calls.peek) &&
           FindEntryPoint(user32, "TranslateMessage", calls.translate) &&
           FindEntryPoint(user32, "DispatchMessageW", calls.dispatch);
}

// Every message waiting for the thread. A message sent from another thread
// is handed to its window inside PeekMessageW; a posted one is dispatched
// here.
void DispatchWaitingMessages(const MessageCalls& calls) {
    MSG message;
    while (calls.peek(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        (void)calls.translate(&message);
        (void)calls.dispatch(&message);
    }
}

}  // namespace

DWORD WaitForObjectDispatchingMessages(HANDLE object, DWORD milliseconds) {
    MessageCalls calls;
    if (!FindMessageCalls(calls)) return WaitForSingleObject(object, milliseconds);
    // GetTickCount, as XP has no GetTickCount64: the difference of two
    // readings is right across its wrap after 49.7 days.
    const DWORD started = GetTickCount();
    for (;;) {
        // The wait wakes for messages that come after the last look at the
        // queue, so the queue is emptied before each wait.
        DispatchWaitingMessages(calls);
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            const DWORD elapsed = GetTickCount() - started;
            // Once the limit has passed, the object counts if it is signalled now.
            if (elapsed >= milliseconds) return WaitForSingleObject(object, 0);
            left = milliseconds - elapsed;
        }
        const DWORD woken = calls.wait(1, &object, FALSE, left, QS_ALLINPUT);
        if (woken != WAIT_OBJECT_0 + 1) return woken;
    }
}
