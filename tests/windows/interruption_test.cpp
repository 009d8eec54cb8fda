// modcollect.exe's console control handler, driven event by event under Wine,
// which cannot send a console its Ctrl+Break, close, logoff or shutdown; and
// first, in this process, the table of which events end the run where. Once
// the handler has begun it keeps the interruption hold until the process
// ends, so each case runs in a process of its own: this program starts itself
// with the case's name, in a folder of the case's own, and reads its exit
// status. Started as Trelvane.exe, it stands in for the follow-on program and
// leaves a marker.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>

#include "host/host.h"
#include "host/interruption_hold.h"
#include "host/windows/interruption.h"
#include "host/windows/session_end.h"
#include "run/run_sequence.h"
#include "tests/support/interrupted_file.h"
#include "tests/support/platform_faults.h"
#include "tests/windows/own_cases.h"

namespace {

using testing_support::PlatformCall;
using testing_support::WritingNamedFile;

const wchar_t kPartial[] = L"mods.d\\partial.mod";
const wchar_t kStartedMarker[] = L"trelvane.started";
const wchar_t kCreatedMarker[] = L"partial.created";

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The handler as the console calls it, on a thread of its own.
DWORD WINAPI Interrupt(LPVOID event) {
    return OnConsoleControl(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(event)));
}

HANDLE InterruptionThread(DWORD event) {
    return CreateThread(nullptr, 0, Interrupt, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(event)), 0,
                        nullptr);
}

// How a case's process ends when the interruption has run its course: the
// handler ends it itself, with the status of a console interruption, for
// every event.
constexpr DWORD kInterrupted = STATUS_CONTROL_C_EXIT;

// The event ends the program: the handler removes the file being written and
// ends the process; the parent then finds the file gone.
int EndsOn(DWORD event, const wchar_t* path) {
    HANDLE file = WritingNamedFile(path);
    if (file == INVALID_HANDLE_VALUE) return 2;
    (void)OnConsoleControl(event);
    return 3;
}

// Not an event that ends the program: nothing happens.
int KeptOn(DWORD event) {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    if (OnConsoleControl(event) != FALSE) return 3;
    (void)CloseHandle(file);
    return Exists(kPartial) ? 0 : 4;
}

// The transfer's end of a whole copy: closed, then no more named.
int KeptOnceWhole() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    (void)CloseHandle(file);
    NameNoFileToInterruption();
    (void)OnConsoleControl(CTRL_C_EVENT);
    return 3;
}

// Another file put in the named file's place is not the tool's: it stays.
int AnotherFileInItsPlace() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    if (!MoveFileW(kPartial, L"mods.d\\written.mod")) return 3;
    HANDLE another =
        CreateFileW(kPartial, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (another == INVALID_HANDLE_VALUE) return 5;
    (void)CloseHandle(another);
    (void)OnConsoleControl(CTRL_C_EVENT);
    return 4;
}

// An interruption that comes while the run holds the hold waits for it to
// end, and then finds the file kept. It may reach the hold at any moment of
// the pause, or only after it: the process ends the same way.
int InterruptionWaitsForTheHold() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    (void)CloseHandle(file);
    HoldInterruptions();
    HANDLE interruption = InterruptionThread(CTRL_C_EVENT);
    if (interruption == nullptr) return 3;
    Sleep(200);
    KeepOnInterruption();
    ReleaseInterruptions();
    (void)WaitForSingleObject(interruption, INFINITE);
    return 4;
}

// An interruption from the console's thread while the run is in the call:
// once it has begun, it is given the time to end the process there, as it
// would where it was not put off.
void InterruptTheCall() {
    HANDLE interruption = InterruptionThread(CTRL_CLOSE_EVENT);
    if (interruption == nullptr) return;
    while (!InterruptionHasBegun()) Sleep(1);
    (void)WaitForSingleObject(interruption, 200);
}

// An interruption that comes while a host file is being created waits until
// the run has named the new file, and then removes it. Had it ended the run
// during the create, the file would be there, unnamed; had it come before
// the create, the marker of the created file would be missing.
int CreatedDuringAnInterruption() {
    testing_support::ClearPlatformFaults();
    testing_support::AlsoActAfterPlatformCall(PlatformCall::CreateFileW, 1, [] {
        InterruptTheCall();
        HANDLE marker = CreateFileW(kCreatedMarker, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE) (void)CloseHandle(marker);
    });
    HostFileIdentity identity;
    (void)CreateFileNamedToInterruption(kPartial, identity);
    return 4;
}

// The follow-on start without an interruption: the stand-in runs. This shows
// that the case after it could have started it.
int StartsTheFollowOn() {
    (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
    return Exists(kStartedMarker) ? 0 : 4;
}

// After an interruption the follow-on start ends the run before it starts
// anything.
int NoFollowOnAfterAnInterruption() {
    HANDLE interruption = InterruptionThread(CTRL_CLOSE_EVENT);
    if (interruption == nullptr) return 2;
    while (!InterruptionHasBegun()) Sleep(1);
    (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
    return 4;
}

// A library loaded after the tool's start (RAPI.dll) has put a handler of
// its own in front, one that takes every event as handled: registered again,
// the tool's handler runs first. Driven by the console itself, as Wine can
// send Ctrl+C to a process group.
BOOL WINAPI LibraryHandler(DWORD) {
    return TRUE;
}

int RegisteredAgainInFront() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    (void)FreeConsole();
    if (!AllocConsole()) return 6;
    if (!SetConsoleCtrlHandler(LibraryHandler, TRUE)) return 3;
    RenewInterruptionCleanup();
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 5;
    Sleep(INFINITE);
    return 4;
}

// The session's end as the hidden window is told of it.
int EndsOnTheSessionsEnd() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    if (OnSessionWindowMessage(nullptr, WM_QUERYENDSESSION, 0, 0) != TRUE) return 3;
    (void)OnSessionWindowMessage(nullptr, WM_ENDSESSION, TRUE, 0);
    return 4;
}

// A session's end called off changes nothing.
int KeptWhenTheEndIsCalledOff() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    (void)OnSessionWindowMessage(nullptr, WM_ENDSESSION, FALSE, 0);
    (void)CloseHandle(file);
    return Exists(kPartial) ? 0 : 4;
}

// The process moved to a window station of its own, not the interactive
// one, as a service's process is on a station of its logon session: false
// where that cannot be done. user32.dll is looked up here, so that the other
// cases run without it, as the tool does.
bool OnAStationOfItsOwn() {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) return false;
    using CreateStationCall = HWINSTA(WINAPI*)(LPCWSTR, DWORD, ACCESS_MASK, LPSECURITY_ATTRIBUTES);
    using SetStationCall = BOOL(WINAPI*)(HWINSTA);
    const auto create_station = reinterpret_cast<CreateStationCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "CreateWindowStationW")));
    const auto set_station = reinterpret_cast<SetStationCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetProcessWindowStation")));
    if (create_station == nullptr || set_station == nullptr) return false;
    HWINSTA station = create_station(L"modcollect-test", 0, WINSTA_ALL_ACCESS, nullptr);
    return station != nullptr && set_station(station) != FALSE;
}

// A logoff on another window station is not the run's: it passes, and the
// file being written stays.
int LogoffPassesOnAnotherStation(bool at_the_window) {
    if (!OnAStationOfItsOwn()) return 5;
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    if (at_the_window) {
        (void)OnSessionWindowMessage(nullptr, WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF));
    } else if (OnConsoleControl(CTRL_LOGOFF_EVENT) != FALSE) {
        return 3;
    }
    (void)CloseHandle(file);
    return Exists(kPartial) ? 0 : 4;
}

// A shutdown there ends the run all the same.
int ShutdownEndsOnAnotherStation() {
    if (!OnAStationOfItsOwn()) return 5;
    return EndsOn(CTRL_SHUTDOWN_EVENT, kPartial);
}

// The session's end by a logoff, as the hidden window is told of it on the
// interactive station: the run's own.
int EndsOnALogoffAtTheWindow() {
    HANDLE file = WritingNamedFile(kPartial);
    if (file == INVALID_HANDLE_VALUE) return 2;
    (void)OnSessionWindowMessage(nullptr, WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF));
    return 4;
}

bool Absent(const std::wstring& folder, const wchar_t* path) {
    return !Exists(folder + L"\\" + path);
}

const std::wstring kLongest = L"mods.d\\" + std::wstring(MAX_PATH - 1 - 7, L'm');

struct Case {
    const wchar_t* name;
    int (*run)();
    DWORD ends_with;
    // In the parent, once the case's process has ended: whether its folder
    // is as it should be.
    bool (*left)(const std::wstring& folder);
};

bool PartialGone(const std::wstring& folder) {
    return Absent(folder, kPartial);
}

bool PartialKept(const std::wstring& folder) {
    return !Absent(folder, kPartial);
}

bool NothingStarted(const std::wstring& folder) {
    return Absent(folder, kStartedMarker);
}

const Case kCases[] = {
    {L"ctrl_c_removes_the_file", [] { return EndsOn(CTRL_C_EVENT, kPartial); }, kInterrupted, PartialGone},
    {L"ctrl_break_removes_the_file", [] { return EndsOn(CTRL_BREAK_EVENT, kPartial); }, kInterrupted,
     PartialGone},
    {L"close_removes_the_file", [] { return EndsOn(CTRL_CLOSE_EVENT, kPartial); }, kInterrupted, PartialGone},
    {L"logoff_removes_the_file", [] { return EndsOn(CTRL_LOGOFF_EVENT, kPartial); }, kInterrupted,
     PartialGone},
    {L"shutdown_removes_the_file", [] { return EndsOn(CTRL_SHUTDOWN_EVENT, kPartial); }, kInterrupted,
     PartialGone},
    {L"another_event_changes_nothing", [] { return KeptOn(3); }, 0, PartialKept},
    {L"a_path_of_259_units_is_removed", [] { return EndsOn(CTRL_C_EVENT, kLongest.c_str()); }, kInterrupted,
     [](const std::wstring& folder) { return Absent(folder, kLongest.c_str()); }},
    {L"a_whole_file_is_kept", KeptOnceWhole, kInterrupted, PartialKept},
    {L"another_file_in_its_place_stays", AnotherFileInItsPlace, kInterrupted,
     [](const std::wstring& folder) {
         return !Absent(folder, kPartial) && !Absent(folder, L"mods.d\\written.mod");
     }},
    {L"an_interruption_waits_for_the_hold", InterruptionWaitsForTheHold, kInterrupted, PartialKept},
    {L"a_file_created_during_an_interruption_is_removed", CreatedDuringAnInterruption, kInterrupted,
     [](const std::wstring& folder) { return PartialGone(folder) && !Absent(folder, kCreatedMarker); }},
    {L"the_follow_on_starts_without_an_interruption", StartsTheFollowOn, 0,
     [](const std::wstring& folder) { return !Absent(folder, kStartedMarker); }},
    {L"no_follow_on_starts_after_an_interruption", NoFollowOnAfterAnInterruption, kInterrupted,
     NothingStarted},
    {L"the_handler_registered_again_runs_before_a_librarys", RegisteredAgainInFront, kInterrupted,
     PartialGone},
    {L"the_sessions_end_removes_the_file", EndsOnTheSessionsEnd, kInterrupted, PartialGone},
    {L"a_sessions_end_called_off_changes_nothing", KeptWhenTheEndIsCalledOff, 0, PartialKept},
    {L"a_logoff_at_the_window_on_the_interactive_station_removes_the_file", EndsOnALogoffAtTheWindow,
     kInterrupted, PartialGone},
    {L"a_logoff_on_another_station_changes_nothing", [] { return LogoffPassesOnAnotherStation(false); }, 0,
     PartialKept},
    {L"a_logoff_at_the_window_on_another_station_changes_nothing",
     [] { return LogoffPassesOnAnotherStation(true); }, 0, PartialKept},
    {L"a_shutdown_on_another_station_removes_the_file", ShutdownEndsOnAnotherStation, kInterrupted,
     PartialGone},
};

// Which events end the run, at each kind of place: a logoff only in a user's
// interactive session, everything else that ends a console program always.
struct DecisionRow {
    const char* name;
    DWORD event;
    RunPlace place;
    bool ends;
};

constexpr RunPlace kUsersSession = {.interactive_station = true, .services_session = false};
constexpr RunPlace kOtherStation = {.interactive_station = false, .services_session = false};
constexpr RunPlace kServicesSession = {.interactive_station = true, .services_session = true};
constexpr RunPlace kServiceStation = {.interactive_station = false, .services_session = true};

const DecisionRow kDecisions[] = {
    {"ctrl_c_in_a_users_session", CTRL_C_EVENT, kUsersSession, true},
    {"ctrl_c_on_another_station", CTRL_C_EVENT, kOtherStation, true},
    {"ctrl_c_in_the_services_session", CTRL_C_EVENT, kServicesSession, true},
    {"ctrl_break_in_a_users_session", CTRL_BREAK_EVENT, kUsersSession, true},
    {"ctrl_break_on_another_station", CTRL_BREAK_EVENT, kServiceStation, true},
    {"close_in_a_users_session", CTRL_CLOSE_EVENT, kUsersSession, true},
    {"close_on_another_station", CTRL_CLOSE_EVENT, kOtherStation, true},
    {"close_in_the_services_session", CTRL_CLOSE_EVENT, kServicesSession, true},
    {"logoff_in_a_users_session", CTRL_LOGOFF_EVENT, kUsersSession, true},
    {"logoff_on_another_station", CTRL_LOGOFF_EVENT, kOtherStation, false},
    {"logoff_in_the_services_session", CTRL_LOGOFF_EVENT, kServicesSession, false},
    {"logoff_on_a_services_station", CTRL_LOGOFF_EVENT, kServiceStation, false},
    {"shutdown_in_a_users_session", CTRL_SHUTDOWN_EVENT, kUsersSession, true},
    {"shutdown_on_another_station", CTRL_SHUTDOWN_EVENT, kOtherStation, true},
    {"shutdown_in_the_services_session", CTRL_SHUTDOWN_EVENT, kServicesSession, true},
    {"shutdown_on_a_services_station", CTRL_SHUTDOWN_EVENT, kServiceStation, true},
    {"another_event_in_a_users_session", 3, kUsersSession, false},
    {"another_event_on_another_station", 4, kOtherStation, false},
};

// Which sessions are the services': session 0 from Vista on, and on XP,
// where the console user has session 0 too, for a service account's process.
struct SessionRow {
    const char* name;
    DWORD session;
    bool vista_or_later;
    bool service_account;
    bool services;
};

const SessionRow kSessions[] = {
    {"session_0_from_vista_on", 0, true, false, true},
    {"session_0_from_vista_on_of_a_service_account", 0, true, true, true},
    {"session_0_on_xp_of_the_console_user", 0, false, false, false},
    {"session_0_on_xp_of_a_service_account", 0, false, true, true},
    {"session_1_from_vista_on", 1, true, false, false},
    {"session_1_from_vista_on_of_a_service_account", 1, true, true, false},
    {"session_2_on_xp", 2, false, false, false},
    {"session_2_on_xp_of_a_service_account", 2, false, true, false},
};

// Which console event a session's end stands for, from WM_ENDSESSION's
// lParam, a bit mask.
struct SessionEndRow {
    const char* name;
    DWORD lparam;
    DWORD event;
};

const SessionEndRow kSessionEnds[] = {
    {"a_shutdown_or_restart", 0, CTRL_SHUTDOWN_EVENT},
    {"a_logoff", ENDSESSION_LOGOFF, CTRL_LOGOFF_EVENT},
    {"a_forced_logoff", ENDSESSION_LOGOFF | ENDSESSION_CRITICAL, CTRL_LOGOFF_EVENT},
    {"a_forced_shutdown", ENDSESSION_CRITICAL, CTRL_SHUTDOWN_EVENT},
    {"the_restart_managers_close", ENDSESSION_CLOSEAPP, CTRL_SHUTDOWN_EVENT},
};

int DecisionFailures() {
    int failed = 0;
    const auto report = [&failed](bool as_it_should, const char* table, const char* name) {
        if (!as_it_should) ++failed;
        std::printf("%s  %s: %s\n", as_it_should ? "ok  " : "FAIL", table, name);
    };
    for (const DecisionRow& row : kDecisions)
        report(EndsTheRun(row.event, row.place) == row.ends, "ends the run", row.name);
    for (const SessionRow& row : kSessions)
        report(IsServicesSession(row.session, row.vista_or_later, row.service_account) == row.services,
               "services' session", row.name);
    for (const SessionEndRow& row : kSessionEnds)
        report(ConsoleEventOfSessionEnd(static_cast<LPARAM>(row.lparam)) == row.event, "session's end",
               row.name);
    return failed;
}

const Case* CaseNamed(const wchar_t* name) {
    for (const Case& one : kCases)
        if (std::wcscmp(one.name, name) == 0) return &one;
    return nullptr;
}

// A fresh folder for the case, holding mods.d and the stand-in follow-on
// program, and the case run there; its exit status, or -1.
long RunCase(const std::wstring& self, const Case& one) {
    const std::wstring folder = std::wstring(L"case-") + one.name;
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    (void)CreateDirectoryW((folder + L"\\mods.d").c_str(), nullptr);
    (void)DeleteFileW((folder + L"\\" + kPartial).c_str());
    (void)DeleteFileW((folder + L"\\" + kStartedMarker).c_str());
    (void)DeleteFileW((folder + L"\\" + kCreatedMarker).c_str());
    if (!CopyFileW(self.c_str(), (folder + L"\\Trelvane.exe").c_str(), FALSE)) return -1;
    return windows_cases::RunOwnCase(self, folder, one.name);
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    const std::wstring self = windows_cases::OwnPath();
    if (windows_cases::IsTrelvane(self)) {
        HANDLE marker = CreateFileW(kStartedMarker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE) (void)CloseHandle(marker);
        return 0;
    }
    if (argc == 2) {
        const Case* one = CaseNamed(argv[1]);
        if (one == nullptr) return 100;
        InstallInterruptionCleanup();
        return one->run();
    }

    int failed = DecisionFailures();
    for (const Case& one : kCases) {
        const long status = RunCase(self, one);
        const bool as_it_should =
            status == static_cast<long>(one.ends_with) && one.left(std::wstring(L"case-") + one.name);
        if (!as_it_should) ++failed;
        std::printf("%s  %ls (%ld)\n", as_it_should ? "ok  " : "FAIL", one.name, status);
    }
    std::printf("%d of %u cases and rows failed\n", failed,
                static_cast<unsigned>(std::size(kCases) + std::size(kDecisions) + std::size(kSessions) +
                                      std::size(kSessionEnds)));
    return failed == 0 ? 0 : 1;
}
