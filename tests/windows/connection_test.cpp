// The connection's time under Wine: CeRapiInitEx and CeRapiInit through the
// loader of modcollect.exe, over the stand-in rapi.dll in the system folder
// and its MODCOLLECT_DEVICE_CONNECT_MS; and the wait that takes a window's
// messages, on a thread that owns a window another thread sends to. Each
// check prints its line; the exit status is the count of failures.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/rapi.h"
#include "host/host.h"

namespace {

const char kDevice[] = R"({"entries": [{"name": "f", "text": "x"}]})";

// The stand-in reads its settings with the C library's getenv, whose copy of
// the environment _putenv keeps up to date; SetEnvironmentVariableW alone
// would not reach it.
bool SetConnectionTime(const char* milliseconds) {
    return _putenv((std::string("MODCOLLECT_DEVICE_CONNECT_MS=") + milliseconds).c_str()) == 0;
}

bool Listed() {
    DWORD count = 0;
    LPCE_FIND_DATA array = nullptr;
    if (!CeFindAllFiles(L"\\*", FAF_ATTRIBUTES | FAF_NAME, &count, &array)) return false;
    if (array != nullptr) (void)CeRapiFreeBuffer(array);
    return count == 1;
}

double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    (void)QueryPerformanceCounter(&now);
    (void)QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

// What went wrong, or nothing.
using Check = std::string (*)();

// The call returns at once; the device answers as not connected until the
// event is set, and as connected from then on.
std::string TheConnectionIsMadeWhenTheDeviceSays() {
    if (!SetConnectionTime("1000")) return "the setting could not be made";
    RAPIINIT init = {sizeof init, nullptr, 12345};
    if (CeRapiInitEx(&init) != S_OK || init.heRapiInit == nullptr) return "the attempt was not begun";
    if (WaitForSingleObject(init.heRapiInit, 0) != WAIT_TIMEOUT) return "the event was set at once";
    if (Listed()) return "the device answered before the connection was made";
    if (WaitForObjectDispatchingMessages(init.heRapiInit, 60000) != WAIT_OBJECT_0)
        return "the event was never set";
    if (init.hrRapiInit != S_OK) return "the attempt ended without a connection";
    if (!Listed()) return "the device did not answer once the connection was made";
    return CeRapiUninit() == S_OK ? "" : "the disconnect failed";
}

// Never connected, or stopped before its time: the event is never set, and
// the device never answers.
std::string AnAttemptThatHasNotEndedIsStopped() {
    for (const char* milliseconds : {"-1", "300"}) {
        if (!SetConnectionTime(milliseconds)) return "the setting could not be made";
        RAPIINIT init = {sizeof init, nullptr, 12345};
        if (CeRapiInitEx(&init) != S_OK) return std::string("the attempt was not begun: ") + milliseconds;
        if (WaitForObjectDispatchingMessages(init.heRapiInit, 100) != WAIT_TIMEOUT)
            return std::string("the event was set: ") + milliseconds;
        if (CeRapiUninit() != S_OK) return std::string("the attempt was not stopped: ") + milliseconds;
        if (WaitForSingleObject(init.heRapiInit, 1000) != WAIT_TIMEOUT)
            return std::string("the event was set after the stop: ") + milliseconds;
        if (Listed()) return std::string("the device answered after the stop: ") + milliseconds;
    }
    return "";
}

// CeRapiInit returns once the connection is made. Windows' sleep may end a
// tick early; the bound below leaves it that.
std::string InitWaitsForTheConnection() {
    if (!SetConnectionTime("300")) return "the setting could not be made";
    LARGE_INTEGER start{};
    (void)QueryPerformanceCounter(&start);
    if (CeRapiInit() != S_OK) return "no connection";
    const double waited = MillisecondsSince(start);
    (void)CeRapiUninit();
    return waited >= 250 ? "" : "CeRapiInit returned after " + std::to_string(waited) + " ms";
}

// --- The wait that takes messages ---

const UINT kSent = WM_APP;
const UINT kPosted = WM_APP + 1;
LONG sent_handled = 0;
LONG posted_handled = 0;

LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kSent) {
        (void)InterlockedIncrement(&sent_handled);
        return 1;
    }
    if (message == kPosted) {
        (void)InterlockedIncrement(&posted_handled);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A window of this thread, as RAPI.dll may leave one on the thread that
// connected: one for messages only, which Wine makes without a display.
HWND OwnWindow() {
    static HWND window = nullptr;
    if (window != nullptr) return window;
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = OnMessage;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"modcollect connection test";
    if (RegisterClassW(&window_class) == 0) return nullptr;
    window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             window_class.hInstance, nullptr);
    return window;
}

struct Sender {
    HWND window;
    HANDLE done;
};

// As a program that broadcasts a change of settings: SendMessage waits until
// the window's thread has handled it.
DWORD WINAPI SendThenSignal(LPVOID parameter) {
    const auto* sender = static_cast<const Sender*>(parameter);
    (void)SendMessageW(sender->window, kSent, 0, 0);
    return SetEvent(sender->done) ? 0 : 1;
}

// The plain wait would hold the sender, and itself, until its limit; the
// wait that takes messages ends as soon as the sender has been answered.
std::string AMessageSentMeanwhileIsHandled() {
    const HWND window = OwnWindow();
    if (window == nullptr) return "no window";
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Sender sender = {window, done};
    HANDLE thread = CreateThread(nullptr, 0, SendThenSignal, &sender, 0, nullptr);
    if (done == nullptr || thread == nullptr) return "no sender";
    if (WaitForSingleObject(done, 300) != WAIT_TIMEOUT) return "the sender was answered without a dispatch";
    if (WaitForObjectDispatchingMessages(done, 20000) != WAIT_OBJECT_0)
        return "the wait ended without the sender's message handled";
    (void)WaitForSingleObject(thread, 20000);
    (void)CloseHandle(thread);
    (void)CloseHandle(done);
    return sent_handled == 1 ? "" : "the message was handled " + std::to_string(sent_handled) + " times";
}

struct Poster {
    HWND window;
    volatile LONG stop;
    volatile LONG ran_out;
};

// Posts a message every few milliseconds, until told to stop or for at most
// five seconds.
DWORD WINAPI KeepPosting(LPVOID parameter) {
    auto* poster = static_cast<Poster*>(parameter);
    const DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&poster->stop, 0, 0) == 0) {
        if (GetTickCount() - start > 5000) {
            (void)InterlockedExchange(&poster->ran_out, 1);
            return 0;
        }
        (void)PostMessageW(poster->window, kPosted, 0, 0);
        Sleep(5);
    }
    return 0;
}

// Messages that keep waking the wait neither end it early nor keep it going:
// its limit holds from the call.
std::string TheLimitHoldsThoughMessagesKeepComing() {
    const HWND window = OwnWindow();
    if (window == nullptr) return "no window";
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Poster poster = {window, 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, KeepPosting, &poster, 0, nullptr);
    if (never == nullptr || thread == nullptr) return "no poster";
    LARGE_INTEGER start{};
    (void)QueryPerformanceCounter(&start);
    const DWORD woken = WaitForObjectDispatchingMessages(never, 300);
    const double waited = MillisecondsSince(start);
    (void)InterlockedExchange(&poster.stop, 1);
    (void)WaitForSingleObject(thread, 20000);
    (void)CloseHandle(thread);
    (void)CloseHandle(never);
    if (woken != WAIT_TIMEOUT) return "the wait ended otherwise than by its limit";
    if (poster.ran_out != 0) return "the wait outlasted five seconds of messages";
    if (waited < 250) return "the wait ended after " + std::to_string(waited) + " ms";
    return posted_handled > 1 ? "" : "the posted messages were not dispatched";
}

struct Named {
    const char* name;
    Check check;
};

const Named kChecks[] = {
    {"the_connection_is_made_when_the_device_says", TheConnectionIsMadeWhenTheDeviceSays},
    {"an_attempt_that_has_not_ended_is_stopped", AnAttemptThatHasNotEndedIsStopped},
    {"init_waits_for_the_connection", InitWaitsForTheConnection},
    {"a_message_sent_meanwhile_is_handled", AMessageSentMeanwhileIsHandled},
    {"the_limit_holds_though_messages_keep_coming", TheLimitHoldsThoughMessagesKeepComing},
};

bool WriteDevice() {
    HANDLE file =
        CreateFileW(L"device.json", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole =
        WriteFile(file, kDevice, sizeof kDevice - 1, &written, nullptr) && written == sizeof kDevice - 1;
    return CloseHandle(file) && whole;
}

}  // namespace

int wmain() {
    // As modcollect.exe's wmain does; the loader renews it.
    InstallInterruptionCleanup();
    if (!WriteDevice() || _putenv("MODCOLLECT_DEVICE=device.json") != 0) return 100;
    int failed = 0;
    for (const Named& one : kChecks) {
        const std::string failure = one.check();
        if (!failure.empty()) ++failed;
        std::printf("%s  %s%s%s\n", failure.empty() ? "ok  " : "FAIL", one.name, failure.empty() ? "" : ": ",
                    failure.c_str());
        (void)std::fflush(stdout);
    }
    return failed;
}
