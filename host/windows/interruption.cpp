#include "host/windows/interruption.h"

#include <atomic>

#include "host/host.h"
#include "host/interruption_hold.h"
#include "host/windows/session_end.h"
#include "host/windows/system_library.h"

namespace {

// The console runs the handler on a thread of its own while the run goes on,
// and the process may end from there at any moment. This lock guards the
// record of the host file being written and the decision on the follow-on
// program; once an interruption has it, it never lets go, so after an
// interruption no host file is created and no program started.
CRITICAL_SECTION host_file_lock;
// Room for the longest path Windows takes, in the \\?\ form, with its end.
constexpr unsigned kLongestPath = 32767;
WCHAR partial_file[kLongestPath + 1];
bool partial_file_named = false;
HostFileIdentity partial_file_identity;
// Under the lock: the run is in a call whose outcome it names or undoes at
// its next hold, and an interruption leaves the ending to it.
bool deferring = false;
// Set before the interruption waits for the lock, so that the run, holding
// it, knows.
std::atomic<bool> interruption_begun{false};

const wchar_t kSessionWindowClass[] = L"modcollect session end";

// Only with the lock. The host file is open with FILE_SHARE_DELETE, so it can
// be removed while open. The process then ends at once, with the status of a
// console interruption, whatever the event: ExitProcess would first run the
// libraries' detach code, and a RAPI.dll whose thread stopped inside a call
// can hang there.
[[noreturn]] void EndInterruptedRun() {
    if (partial_file_named && !LeadsToAnotherFile(partial_file, partial_file_identity))
        (void)RemoveHostFileName(partial_file);
    (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    // Not reached: TerminateProcess of the process itself does not return.
    for (;;) Sleep(INFINITE);
}

// The interruption's own course, from whichever thread it comes on.
[[noreturn]] void TakeOver() {
    interruption_begun = true;
    EnterCriticalSection(&host_file_lock);
    if (!deferring) EndInterruptedRun();
    // The run ends the process at its next release.
    LeaveCriticalSection(&host_file_lock);
    for (;;) Sleep(INFINITE);
}

// Whether the event ends the run where it runs. Only a logoff depends on the
// place, and only then is the place learnt.
bool EndsTheRunHere(DWORD event) {
    return EndsTheRun(event, event == CTRL_LOGOFF_EVENT ? PlaceOfThisRun() : RunPlace{});
}

// From Windows 7 on, a console program into which user32.dll or gdi32.dll is
// loaded (a RAPI.dll may bring them) is sent no logoff or shutdown event: the
// session's end comes only to its top-level windows. Once either is there, a
// hidden window on a thread of its own takes it. user32.dll is found at run
// time, from the system folder, so that the exe imports nothing Windows XP
// lacks, and loads nothing more where the library brought neither.
// Its thread, which runs until the process ends.
HANDLE session_watch = nullptr;
// Set by that thread once its window is made, or cannot be.
HANDLE session_window_ready = nullptr;
// How long the run waits for the window before it goes on without.
constexpr DWORD kSessionWindowWait = 5000;

using DefWindowProcCall = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
DefWindowProcCall default_window_procedure = nullptr;

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        // wparam FALSE: the end was called off.
        if (wparam != FALSE && EndsTheRunHere(ConsoleEventOfSessionEnd(lparam))) TakeOver();
        return 0;
    }
    return default_window_procedure(window, message, wparam, lparam);
}

using GetMessageCall = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);
using DispatchMessageCall = LRESULT(WINAPI*)(const MSG*);

struct SessionWindow {
    HWND window = nullptr;
    GetMessageCall get_message = nullptr;
    DispatchMessageCall dispatch_message = nullptr;
};

// The hidden window, on the calling thread, and the calls that take its
// messages; no window where user32.dll or one of them is missing.
SessionWindow MakeSessionWindow() {
    SessionWindow made;
    using RegisterClassCall = ATOM(WINAPI*)(const WNDCLASSW*);
    using CreateWindowCall =
        HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    RegisterClassCall register_class = nullptr;
    CreateWindowCall create_window = nullptr;
    if (!FindLibraryCalls(L"user32.dll", LibraryCall{"DefWindowProcW", default_window_procedure},
                          LibraryCall{"RegisterClassW", register_class},
                          LibraryCall{"CreateWindowExW", create_window},
                          LibraryCall{"GetMessageW", made.get_message},
                          LibraryCall{"DispatchMessageW", made.dispatch_message}))
        return made;

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = OnSessionMessage;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kSessionWindowClass;
    if (register_class(&window_class) == 0) return made;
    // A top-level window, never shown: a message-only one is not told of the
    // session's end.
    made.window = create_window(0, kSessionWindowClass, kSessionWindowClass, WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, window_class.hInstance, nullptr);
    return made;
}

DWORD WINAPI WatchSessionEnd(LPVOID /*lpParameter*/) {
    const SessionWindow made = MakeSessionWindow();
    (void)SetEvent(session_window_ready);
    if (made.window == nullptr) return 1;
    MSG message;
    while (made.get_message(&message, nullptr, 0, 0) > 0) (void)made.dispatch_message(&message);
    return 0;
}

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
    // An event that does not end the run passes to the next handler, as a
    // logoff does to the default handler of a service's process, which lets
    // it pass too.
    if (!EndsTheRunHere(event)) return FALSE;
    TakeOver();
}

LRESULT CALLBACK OnSessionWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return OnSessionMessage(window, message, wparam, lparam);
}

void InstallInterruptionCleanup() {
    InitializeCriticalSection(&host_file_lock);
    // Never SetConsoleCtrlHandler(NULL, TRUE): the follow-on installer would
    // inherit it. A handler of the tool's own is not inherited.
    (void)SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RenewInterruptionCleanup() {
    // The last handler registered runs first: a library may have put one of
    // its own in front, which could end the process or report the event as
    // handled before this one has removed the host file.
    (void)SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    (void)SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    WatchSessionEndOnceUser32IsIn();
}

void WatchSessionEndOnceUser32IsIn() {
    if (session_watch != nullptr) return;
    // Called after a device call, whose caller may still read the last error.
    const DWORD last_error = GetLastError();
    const bool loaded =
        GetModuleHandleW(L"user32.dll") != nullptr || GetModuleHandleW(L"gdi32.dll") != nullptr;
    if (!loaded) return;
    session_window_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (session_window_ready != nullptr)
        session_watch = CreateThread(nullptr, 0, WatchSessionEnd, nullptr, 0, nullptr);
    // Once the call returns, the window is there to take the session's end,
    // wherever the library loaded user32.dll. This thread may own a window of
    // the library's by now, so the wait takes its messages, as every wait of
    // the run does.
    if (session_watch != nullptr)
        (void)WaitForObjectDispatchingMessages(session_window_ready, kSessionWindowWait);
    SetLastError(last_error);
}

void HoldInterruptions() {
    EnterCriticalSection(&host_file_lock);
    deferring = false;
}

void ReleaseInterruptions() {
    if (interruption_begun) EndInterruptedRun();
    LeaveCriticalSection(&host_file_lock);
}

void DeferInterruptions() {
    EnterCriticalSection(&host_file_lock);
    if (interruption_begun) EndInterruptedRun();
    deferring = true;
    LeaveCriticalSection(&host_file_lock);
}

bool InterruptionHasBegun() {
    return interruption_begun;
}

void RemoveOnInterruption(const WCHAR* path, const HostFileIdentity& identity) {
    partial_file_identity = identity;
    unsigned length = 0;
    while (length < kLongestPath && path[length] != 0) {
        partial_file[length] = path[length];
        ++length;
    }
    partial_file[length] = 0;
    // A longer path names no file the tool could have created.
    partial_file_named = path[length] == 0;
}

void KeepOnInterruption() {
    partial_file_named = false;
}
