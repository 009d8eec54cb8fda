#include "host/windows/interruption.h"

#include <atomic>

#include "host/host.h"
#include "host/interruption_hold.h"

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

const wchar_t kUser32[] = L"\\user32.dll";
const wchar_t kSessionWindowClass[] = L"modcollect session end";

// The events on which the system ends a console program once its handlers
// have returned.
bool EndsTheProgram(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return true;
        default:
            return false;
    }
}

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

// From Windows 7 on, a console program into which user32.dll or gdi32.dll is
// loaded (a RAPI.dll may bring them) is sent no logoff or shutdown event: the
// session's end comes only to its top-level windows. Once either is there, a
// hidden window on a thread of its own takes it. user32.dll is found at run
// time, from the system folder, so that the exe imports nothing Windows XP
// lacks, and loads nothing more where the library brought neither.
// Its thread, which runs until the process ends.
HANDLE session_watch = nullptr;

using DefWindowProcCall = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
DefWindowProcCall default_window_procedure = nullptr;

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        // wparam FALSE: the end was called off.
        if (wparam != FALSE) TakeOver();
        return 0;
    }
    return default_window_procedure(window, message, wparam, lparam);
}

template <typename Function>
bool FindUser32Call(HMODULE user32, const char* name, Function& entry) {
    FARPROC found = GetProcAddress(user32, name);
    if (found == nullptr) return false;
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    return true;
}

// user32.dll as the process has it, or else from the system folder.
HMODULE User32() {
    HMODULE loaded = GetModuleHandleW(L"user32.dll");
    if (loaded != nullptr) return loaded;
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    const UINT suffix_length = sizeof kUser32 / sizeof kUser32[0];
    if (length == 0 || length + suffix_length > MAX_PATH) return nullptr;
    for (UINT i = 0; i < suffix_length; ++i) path[length + i] = kUser32[i];
    return LoadLibraryExW(path, nullptr, 0);
}

DWORD WINAPI WatchSessionEnd(LPVOID /*lpParameter*/) {
    HMODULE user32 = User32();
    if (user32 == nullptr) return 1;

    using RegisterClassCall = ATOM(WINAPI*)(const WNDCLASSW*);
    using CreateWindowCall =
        HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    using GetMessageCall = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);
    using DispatchMessageCall = LRESULT(WINAPI*)(const MSG*);
    RegisterClassCall register_class = nullptr;
    CreateWindowCall create_window = nullptr;
    GetMessageCall get_message = nullptr;
    DispatchMessageCall dispatch_message = nullptr;
    if (!FindUser32Call(user32, "DefWindowProcW", default_window_procedure) ||
        !FindUser32Call(user32, "RegisterClassW", register_class) ||
        !FindUser32Call(user32, "CreateWindowExW", create_window) ||
        !FindUser32Call(user32, "GetMessageW", get_message) ||
        !FindUser32Call(user32, "DispatchMessageW", dispatch_message))
        return 1;

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = OnSessionMessage;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kSessionWindowClass;
    if (register_class(&window_class) == 0) return 1;
    // A top-level window, never shown: a message-only one is not told of the
    // session's end.
    HWND window = create_window(0, kSessionWindowClass, kSessionWindowClass, WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return 1;
    MSG message;
    while (get_message(&message, nullptr, 0, 0) > 0) (void)dispatch_message(&message);
    return 0;
}

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (!EndsTheProgram(event)) return FALSE;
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
    if (session_watch != nullptr) return;
    if (GetModuleHandleW(L"user32.dll") == nullptr && GetModuleHandleW(L"gdi32.dll") == nullptr) return;
    session_watch = CreateThread(nullptr, 0, WatchSessionEnd, nullptr, 0, nullptr);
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
