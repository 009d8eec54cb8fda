// modcollect.exe's Windows-only code failing call by call under Wine, through
// the platform seam: the loader of RAPI.dll, the console handler's
// installation, the standard output, the job that ties the held follow-on
// program to the tool; and the share modes of the host file, which only
// Windows keeps to. Each case runs the whole tool in a process of
// its own, as the loader keeps RAPI.dll once loaded: this program starts
// itself with the case's name, in a folder of the case's own that holds the
// device image, mods.d and the stand-in follow-on program, with a file, a
// pipe whose reader has gone or a pipe read here as standard output. There the case arms the
// seam, runs the tool as modcollect.exe does and checks what only that process
// can see; afterwards this process checks what a user sees: the bytes
// printed, mods.d, whether Trelvane.exe ran, whether it is left running, and
// the report of a run with --report, over an earlier one. Started as
// Trelvane.exe, the program stands in for the follow-on program and leaves a
// marker.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/rapi.h"
#include "host/interruption_hold.h"
#include "host/windows/interruption.h"
#include "run/report_path.h"
#include "run/run_sequence.h"
#include "tests/support/platform_faults.h"
#include "tests/windows/own_cases.h"

namespace {

using testing_support::PlatformCall;
using testing_support::PlatformCallUses;
using Files = std::map<std::wstring, std::string>;

const wchar_t kStartedMarker[] = L"trelvane.started";
// The id of the process that the tool started, as a case's process notes it.
const wchar_t kStartedProcess[] = L"trelvane.process";
// Where the stand-in notes whether a program it starts is in a job.
const wchar_t kChildsJob[] = L"trelvane.child";
// How long the stand-in waits before it leaves its marker, and whether it
// starts a program of its own first: set by a case for the stand-in.
const wchar_t kDelayVariable[] = L"MODCOLLECT_TEST_TRELVANE_DELAY_MS";
const wchar_t kChildVariable[] = L"MODCOLLECT_TEST_TRELVANE_CHILD";
const wchar_t kDeviceImage[] = L"device.json";
const char kDevice[] =
    R"({"entries": [{"name": "mods.d", "entries": [{"name": "a.cfg", "text": "a"}, {"name": "b.cfg", "text": "bb"}]}]})";
const Files kWhole = {{L"a.cfg", "a"}, {L"b.cfg", "bb"}};
// A device with nothing on it: the host calls of a run with --report are then
// the report's and the follow-on program's alone.
const char kNoModules[] = R"({"entries": []})";

const std::string kConnecting = "Connecting to Windows CE...";
const std::string kConnected = kConnecting + "Success\r\n\r\n\r\n";
const std::string kWalk = "\\mods.d\\a.cfg\r\n\\mods.d\\b.cfg\r\n";
const std::string kStarted =
    "starting Trelvane,exe\r\n\r\nAt end of Trelvane CreateProcess - waiting for Trelvane to end.\r\n\r\n"
    "Finished with Trelvanne - now do the install\r\n\r\n\r\n";
const std::string kWholeRun = kConnected + kWalk + kStarted;
const std::string kFailedConnection = kConnecting + "Failed\r\n";
const wchar_t kReport[] = L"report.txt";
const char kEarlierReport[] = "incomplete\r\n";
const std::string kWholeReport =
    "complete\r\ncopied\t1\ta.cfg\t\\mods.d\\a.cfg\r\ncopied\t2\tb.cfg\t\\mods.d\\b.cfg\r\n";

struct Fault {
    PlatformCall call;
    unsigned nth;
};

// How the tool is ended: by a Ctrl+C from the console's thread, as the
// console sends it, which waits while the run holds interruptions off (put
// off, as during the create of a host file or the follow-on start); or killed
// (TerminateProcess), as Task Manager's Details tab ends a process, which
// nothing can catch or put off.
enum class Ending { CtrlC, CtrlCPutOff, Killed };

// An ending that comes right after the nth use of the call.
struct Interruption {
    PlatformCall call = PlatformCall::CreateFileW;
    unsigned nth = 0;  // 0: none
    Ending how = Ending::CtrlC;
};

// The exit status of a tool killed.
constexpr UINT kKilled = 99;

// Standard output as a file, as a pipe whose reader has gone, or as a pipe
// that this process reads to its end, as an installer does.
enum class Output { File, ReaderGone, Pipe };

struct Case {
    const wchar_t* name;
    std::vector<Fault> faults;
    std::string printed;       // what standard output received, unless its reader has gone
    Files left;                // mods.d afterwards
    bool started;              // whether Trelvane.exe ran
    int (*check)() = nullptr;  // in the case's process, after the run: 0 when all is as it should be
    Output output = Output::File;
    Files before = {};                          // mods.d before the run
    const wchar_t* held_open = nullptr;         // a file of mods.d that a reader holds open through the run
    const wchar_t* also_named = nullptr;        // another name of a.cfg, made before the run (a hard link)
    DWORD create_error = ERROR_FILE_NOT_FOUND;  // the last error of a failed CreateFileW
    testing_support::PosixRemoval posix_removal = testing_support::PosixRemoval::AsTheSystemHasIt;
    // With --report report.txt, over an earlier report: the exit status and
    // the report afterwards (none: not there).
    bool with_report = false;
    int status = 0;
    std::optional<std::string> report = std::nullopt;
    // The most bytes a write to standard output takes (none: as it comes).
    std::optional<unsigned long> output_takes = std::nullopt;
    // What GetSystemDirectoryW answers the system folder takes (0: as it is).
    unsigned system_folder_needs = 0;
    // The device image, where the case has one of its own.
    const char* device = kDevice;
    Interruption interrupted = {};
    // With --report, the report far below the case's folder, named in the
    // \\?\ form: a path longer than MAX_PATH.
    bool far_report = false;
    // With --connect-timeout 5.
    bool timed = false;
    // What the stand-in Trelvane.exe takes before it leaves its marker, in ms,
    // and whether it starts a program of its own first.
    DWORD program_takes = 0;
    bool program_starts_a_child = false;
    // Whether the tool runs in a job of its caller's, as a launcher may put it.
    bool in_a_callers_job = false;
};

DWORD WINAPI PressCtrlC(LPVOID /*unused*/) {
    return OnConsoleControl(CTRL_C_EVENT);
}

// The interruption runs its course while the run waits for it, and ends the
// process.
void InterruptAtOnce() {
    HANDLE interruption = CreateThread(nullptr, 0, PressCtrlC, nullptr, 0, nullptr);
    if (interruption != nullptr) (void)WaitForSingleObject(interruption, INFINITE);
}

// Put off, it has begun, and the run goes on to its next release, which ends
// the process; it is given the time to end it at once, as it would were it
// not put off.
void InterruptPutOff() {
    HANDLE interruption = CreateThread(nullptr, 0, PressCtrlC, nullptr, 0, nullptr);
    if (interruption == nullptr) return;
    while (!InterruptionHasBegun()) Sleep(1);
    (void)WaitForSingleObject(interruption, 200);
}

bool WriteWhole(const std::wstring& path, const std::string& bytes);

// Which program the run started, for the case to look for afterwards.
void NoteTheStartedProgram() {
    (void)WriteWhole(kStartedProcess, std::to_string(testing_support::PlatformStartedProcessId()));
}

// The tool killed, once it has noted which program it started.
void KillTheTool() {
    NoteTheStartedProgram();
    (void)TerminateProcess(GetCurrentProcess(), kKilled);
}

// A Ctrl+C during the start of the program, once the program it started is
// noted, put off until the run has ended that program or let it go.
void InterruptTheStartPutOff() {
    NoteTheStartedProgram();
    InterruptPutOff();
}

// A relative path in the \\?\ form, which Windows takes up to 32,767 units long.
std::wstring LongForm(const std::wstring& relative) {
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return relative;
    full.resize(length);
    return L"\\\\?\\" + full;
}

// The far report's folders below a case's folder, and the report in them.
const std::wstring kFarFolder = L"far\\" + std::wstring(200, L'f');
const std::wstring kFarFolders[] = {L"far", kFarFolder, kFarFolder + L"\\" + std::wstring(200, L'g')};
const std::wstring kFarReport = kFarFolders[2] + L"\\report.txt";

// Where the case's report is, from the folder that holds the case's folder
// (folder "case-...") or from the case's folder itself (folder ".").
std::wstring ReportPath(const std::wstring& folder, const Case& one) {
    if (one.far_report) return LongForm(folder + L"\\" + kFarReport);
    return folder + L"\\" + kReport;
}

bool RapiLoaded() {
    return GetModuleHandleW(L"rapi.dll") != nullptr;
}

// A connection leaves RAPI.dll loaded until the process ends.
int LoadedForGood() {
    return RapiLoaded() ? 0 : 20;
}

// The older half of the search: confined before the load, given back at the
// disconnect.
int SearchConfinedAndGivenBack() {
    if (PlatformCallUses(PlatformCall::SetDllDirectoryW) != 2) return 20;
    return PlatformCallUses(PlatformCall::LoadLibraryExW) == 1 ? 0 : 21;
}

// A library that lacks CeRapiInitEx serves the run all the same, and a
// connection asked for with it is refused at once, without an event.
int AttemptRefusedWithoutAnEvent() {
    if (!RapiLoaded()) return 20;
    RAPIINIT init = {sizeof init, INVALID_HANDLE_VALUE, 12345};
    if (CeRapiInitEx(&init) != HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) return 21;
    return init.heRapiInit == INVALID_HANDLE_VALUE && init.hrRapiInit == 12345 ? 0 : 22;
}

// Where the search could not be confined, nothing is loaded.
int NothingLoaded() {
    if (PlatformCallUses(PlatformCall::LoadLibraryExW) != 0) return 20;
    return RapiLoaded() ? 21 : 0;
}

// A library without all seven operations is let go again.
int LetGo() {
    return RapiLoaded() ? 20 : 0;
}

// The load ran with the system's error boxes off, so that a missing library
// raises no loader dialog in an unattended install, and the error mode was
// given back after it.
int NoLoaderDialog() {
    const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    if ((testing_support::PlatformLoadErrorMode() & wanted) != wanted) return 20;
    const UINT now = SetErrorMode(0);
    return now == 0 ? 0 : 21;
}

// The console handler was registered at the start and again, in front of
// any the library may have put there, once RAPI.dll was loaded and once it
// had connected: each time taken out and put back.
int RegisteredAgainAfterTheLibrary() {
    return PlatformCallUses(PlatformCall::SetConsoleCtrlHandler) == 5 ? 0 : 20;
}

// The removal asked for a deletion with POSIX semantics, which the stand-in
// did: DeleteFileW was never needed.
int RemovedWithPosixSemantics() {
    if (testing_support::PosixRemovalClass() != 21 || testing_support::PosixRemovalFlags() != 0x3) return 20;
    return PlatformCallUses(PlatformCall::DeleteFileW) == 0 ? 0 : 21;
}

// Asked, refused, and DeleteFileW removed the name instead.
int DeletedWherePosixSemanticsAreRefused() {
    if (testing_support::PosixRemovalClass() != 21 || testing_support::PosixRemovalFlags() != 0x3) return 20;
    return PlatformCallUses(PlatformCall::DeleteFileW) == 1 ? 0 : 21;
}

// A run with --report over a device with nothing on it, interrupted right
// after a host call: what it printed by then, and the report it leaves.
Case ReportInterrupted(const wchar_t* name, const std::string& printed, Interruption interrupted,
                       std::optional<std::string> report = std::nullopt, bool far_report = false) {
    return {.name = name,
            .faults = {},
            .printed = printed,
            .left = {},
            .started = false,
            .with_report = true,
            .status = 0,
            .report = std::move(report),
            .device = kNoModules,
            .interrupted = interrupted,
            .far_report = far_report};
}

const Case kCases[] = {
    {.name = L"without_a_fault_every_module_arrives",
     .faults = {},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .check = LoadedForGood},
    // The lookup of SetDefaultDllDirectories fails, as on XP.
    {.name = L"the_older_dll_search_confines_the_search_and_loads",
     .faults = {{PlatformCall::GetProcAddress, 1}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .check = SearchConfinedAndGivenBack},
    {.name = L"a_dll_directory_that_cannot_be_set_loads_nothing",
     .faults = {{PlatformCall::GetProcAddress, 1}, {PlatformCall::SetDllDirectoryW, 1}},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = NothingLoaded},
    // Where the system has default DLL directories, the one use is the
    // giving back at the disconnect.
    {.name = L"a_dll_search_not_given_back_changes_nothing",
     .faults = {{PlatformCall::SetDllDirectoryW, 1}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true},
    {.name = L"a_library_that_does_not_load_is_a_failed_connection",
     .faults = {{PlatformCall::LoadLibraryExW, 1}},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = NoLoaderDialog},
    // The second lookup is the first of the seven operations, the eighth the last.
    {.name = L"the_first_operation_missing_is_a_failed_connection",
     .faults = {{PlatformCall::GetProcAddress, 2}},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = LetGo},
    {.name = L"the_last_operation_missing_is_a_failed_connection",
     .faults = {{PlatformCall::GetProcAddress, 8}},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = LetGo},
    // The ninth lookup, after the seven, is CeRapiInitEx, which a RAPI.dll may lack.
    {.name = L"a_library_without_cerapiinitex_serves_the_run_and_refuses_the_attempt",
     .faults = {{PlatformCall::GetProcAddress, 9}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .check = AttemptRefusedWithoutAnEvent},
    // Asked for with it, as --connect-timeout asks: said on standard error,
    // and the run ends as not connected, never waiting in CeRapiInit instead.
    {.name = L"a_time_out_without_cerapiinitex_is_no_connection",
     .faults = {{PlatformCall::GetProcAddress, 9}},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .status = 2,
     .timed = true},
    // Without the system folder there is no path to load RAPI.dll by: a
    // bare "\\RAPI.dll" would be looked for at the root of the current drive.
    {.name = L"a_system_folder_not_found_loads_nothing",
     .faults = {{PlatformCall::GetSystemDirectoryW, 1}},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = NothingLoaded},
    // Longer than the buffer, and as long as the buffer leaves no room for
    // "\\RAPI.dll".
    {.name = L"a_system_folder_longer_than_a_path_loads_nothing",
     .faults = {},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = NothingLoaded,
     .system_folder_needs = MAX_PATH + 40},
    {.name = L"a_system_folder_that_leaves_no_room_for_the_library_loads_nothing",
     .faults = {},
     .printed = kFailedConnection,
     .left = {},
     .started = false,
     .check = NothingLoaded,
     .system_folder_needs = MAX_PATH - 9},
    // A console or pipe that takes a few bytes a write: every byte arrives
    // once, in order.
    {.name = L"a_standard_output_that_takes_three_bytes_a_write_gets_every_byte",
     .faults = {},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .output_takes = 3},
    // One that takes nothing and reports no error: each message is given up
    // after one write, and the run goes on.
    {.name = L"a_standard_output_that_takes_nothing_changes_nothing_else",
     .faults = {},
     .printed = {},
     .left = kWhole,
     .started = true,
     .output_takes = 0},
    {.name = L"a_console_handler_not_installed_changes_nothing",
     .faults = {{PlatformCall::SetConsoleCtrlHandler, 1}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true},
    {.name = L"a_message_that_is_not_written_is_lost_alone",
     .faults = {{PlatformCall::WriteFile, 1}},
     .printed = kWholeRun.substr(kConnecting.size()),
     .left = kWhole,
     .started = true},
    // Every message fails to be written: the run goes on as though it had none.
    {.name = L"a_reader_of_standard_output_that_has_gone_changes_nothing",
     .faults = {},
     .printed = {},
     .left = kWhole,
     .started = true,
     .output = Output::ReaderGone},
    // The close of a.cfg, the first of the run.
    {.name = L"a_host_file_that_fails_to_close_is_a_failed_write",
     .faults = {{PlatformCall::CloseHandle, 1}},
     .printed = kConnected + "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" + kStarted,
     .left = {{L"b.cfg", "bb"}},
     .started = true},
    // Its flush, before the close: the data may never reach the disk.
    {.name = L"a_host_file_that_fails_to_flush_is_a_failed_write",
     .faults = {{PlatformCall::FlushFileBuffers, 1}},
     .printed = kConnected + "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" + kStarted,
     .left = {{L"b.cfg", "bb"}},
     .started = true},
    // The program started held is ended when it cannot be let go.
    {.name = L"a_follow_on_program_that_cannot_be_let_go_is_not_started",
     .faults = {{PlatformCall::ResumeThread, 1}},
     .printed = kConnected + kWalk +
                "starting Trelvane,exe\r\n\r\nCreateProcess failed. Could not start Trelvane\r\n\r\n\r\n"
                "At end of Trelvane CreateProcess - waiting for Trelvane to end.\r\n\r\n"
                "Finished with Trelvanne - now do the install\r\n\r\n\r\n",
     .left = kWhole,
     .started = false},
    // The tool killed (as by TerminateProcess, which nothing can catch or put
    // off) once it has started Trelvane.exe held, before it lets it go: the
    // program, in a job that ends with the tool's handle to it, ends with the
    // tool before it ran; nothing of the run is left, and a caller that reads
    // the tool's output, as an installer does, gets its end.
    {.name = L"a_tool_killed_before_it_lets_the_program_go_leaves_no_process_behind",
     .faults = {},
     .printed = kConnected + kWalk + "starting Trelvane,exe\r\n\r\n",
     .left = kWhole,
     .started = false,
     .output = Output::Pipe,
     .interrupted = {PlatformCall::CreateProcessW, 1, Ending::Killed}},
    // The same where the tool runs in a job of its caller's: the tie is a job
    // inside that one, as jobs nest from Windows 8 on.
    {.name = L"a_tool_in_its_callers_job_killed_before_it_lets_the_program_go_leaves_no_process_behind",
     .faults = {},
     .printed = kConnected + kWalk + "starting Trelvane,exe\r\n\r\n",
     .left = kWhole,
     .started = false,
     .output = Output::Pipe,
     .interrupted = {PlatformCall::CreateProcessW, 1, Ending::Killed},
     .in_a_callers_job = true},
    // Let go, the program runs on untied: a Ctrl+C that comes while the run
    // still holds interruptions off ends the tool alone, and Trelvane.exe,
    // which takes longer than the tool's end, runs to its own.
    {.name = L"an_interruption_once_the_program_is_let_go_ends_the_tool_alone",
     .faults = {},
     .printed = kConnected + kWalk + "starting Trelvane,exe\r\n\r\n",
     .left = kWhole,
     .started = true,
     .interrupted = {PlatformCall::ResumeThread, 1, Ending::CtrlCPutOff},
     .program_takes = 1000},
    // Untied, as where Windows 7 and earlier refuse the job, a Ctrl+C that
    // comes during the start waits for it: the held program is ended before
    // it ran, never left suspended, and the tool ends by the interruption.
    {.name = L"an_interruption_during_an_untied_start_leaves_no_program_held",
     .faults = {{PlatformCall::AssignProcessToJobObject, 1}},
     .printed = kConnected + kWalk + "starting Trelvane,exe\r\n\r\n",
     .left = kWhole,
     .started = false,
     .interrupted = {PlatformCall::CreateProcessW, 1, Ending::CtrlCPutOff}},
    // As Windows 7 and earlier refuse a job to a tool that runs in one of its
    // caller's already: the program starts untied.
    {.name = L"a_program_that_cannot_be_tied_starts_all_the_same",
     .faults = {{PlatformCall::AssignProcessToJobObject, 1}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true},
    // The first use sets the tie, the second lifts it: one that cannot be
    // lifted stays until the tool ends, and the program, awaited, runs to its
    // end.
    {.name = L"a_tie_that_cannot_be_lifted_keeps_the_program_to_its_end",
     .faults = {{PlatformCall::SetInformationJobObject, 2}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .program_takes = 1000},
    // What Trelvane.exe starts is in no job of the tool's.
    {.name = L"what_the_program_starts_is_in_no_job",
     .faults = {},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .program_starts_a_child = true},
    {.name = L"the_console_handler_is_registered_again_after_the_library",
     .faults = {},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .check = RegisteredAgainAfterTheLibrary},
    // A hard link is replaced: its name removed, a new file made. Where the
    // name cannot be freed at once, a create of it is refused access while
    // another program still holds the removed file (Wine shows only the
    // name taken, and answers that it exists): refused twice here, the
    // create is tried again and the module arrives. The first use opens a.cfg
    // as it is, the second opens it for the removal.
    {.name = L"a_create_refused_access_after_a_removal_is_tried_again",
     .faults = {{PlatformCall::CreateFileW, 3}, {PlatformCall::CreateFileW, 4}},
     .printed = kWholeRun,
     .left = {{L"a.cfg", "a"}, {L"b.cfg", "bb"}, {L"other.cfg", "an older a"}},
     .started = true,
     .before = {{L"a.cfg", "an older a"}},
     .also_named = L"other.cfg",
     .create_error = ERROR_ACCESS_DENIED},
    // The name of a hard link to replace is removed with POSIX semantics
    // (FileDispositionInfoEx, FILE_DISPOSITION_FLAG_DELETE and _POSIX_SEMANTICS),
    // so that it is free at once, where the system offers them (Windows 10
    // 1607 and later on NTFS; Wine does not, so a stand-in answers); where it
    // refuses them, DeleteFileW removes it.
    {.name = L"a_name_is_removed_with_posix_semantics_where_the_system_offers_them",
     .faults = {},
     .printed = kWholeRun,
     .left = {{L"a.cfg", "a"}, {L"b.cfg", "bb"}, {L"other.cfg", "an older a"}},
     .started = true,
     .check = RemovedWithPosixSemantics,
     .before = {{L"a.cfg", "an older a"}},
     .also_named = L"other.cfg",
     .posix_removal = testing_support::PosixRemoval::Removed},
    {.name = L"a_name_is_deleted_where_posix_semantics_are_refused",
     .faults = {},
     .printed = kWholeRun,
     .left = {{L"a.cfg", "a"}, {L"b.cfg", "bb"}, {L"other.cfg", "an older a"}},
     .started = true,
     .check = DeletedWherePosixSemanticsAreRefused,
     .before = {{L"a.cfg", "an older a"}},
     .also_named = L"other.cfg",
     .posix_removal = testing_support::PosixRemoval::Refused},
    // A reader that holds it through the run keeps the name taken, where it
    // cannot be freed at once: a host file that does not open, which ends
    // the directory.
    {.name = L"a_hard_link_that_a_reader_holds_through_the_run_does_not_open",
     .faults = {},
     .printed =
         kConnected + "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" + kStarted,
     .left = {{L"other.cfg", "an older a"}},
     .started = true,
     .before = {{L"a.cfg", "an older a"}},
     .held_open = L"a.cfg",
     .also_named = L"other.cfg"},
    // The tool shares the host file for reading, so a reader that lets others
    // write keeps no module from being written.
    {.name = L"a_module_that_a_reader_holds_open_is_written",
     .faults = {},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .before = {{L"a.cfg", "an older a"}},
     .held_open = L"a.cfg"},
    // The report renamed over the earlier one (MoveFileExW), whole.
    {.name = L"a_report_replaces_the_earlier_one",
     .faults = {},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .with_report = true,
     .status = 0,
     .report = kWholeReport},
    {.name = L"a_report_that_cannot_be_renamed_into_place_is_not_written",
     .faults = {{PlatformCall::MoveFileExW, 1}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .with_report = true,
     .status = 3},
    {.name = L"a_follow_on_status_that_cannot_be_read_is_a_failed_follow_on",
     .faults = {{PlatformCall::GetExitCodeProcess, 1}},
     .printed = kWholeRun,
     .left = kWhole,
     .started = true,
     .with_report = true,
     .status = 6,
     .report = kWholeReport},
    // A Ctrl+C right after each host call of the report: the report is
    // whole or not there, the earlier one gone, and no temporary file is
    // left, the one being written removed while it is open. Over a device
    // with nothing on it, the uses are the report's: the earlier report
    // opened to be removed with POSIX semantics, which Wine refuses, and
    // deleted; the same for a leftover temporary file; its create and the
    // look at the new file, during which an interruption is put off; its
    // write, after the two of standard output; its flush, its close and its
    // rename.
    ReportInterrupted(L"a_ctrl_c_once_the_earlier_report_is_removed_leaves_none", "",
                      {PlatformCall::DeleteFileW, 1}),
    ReportInterrupted(L"a_ctrl_c_once_a_leftover_temporary_file_is_looked_for_leaves_none", kConnected,
                      {PlatformCall::DeleteFileW, 2}),
    ReportInterrupted(L"a_ctrl_c_during_the_temporary_files_create_leaves_none", kConnected,
                      {PlatformCall::CreateFileW, 3, Ending::CtrlCPutOff}),
    ReportInterrupted(L"a_ctrl_c_while_the_new_temporary_file_is_known_leaves_none", kConnected,
                      {PlatformCall::GetFileInformationByHandle, 1, Ending::CtrlCPutOff}),
    ReportInterrupted(L"a_ctrl_c_once_the_report_is_written_leaves_none", kConnected,
                      {PlatformCall::WriteFile, 3}),
    ReportInterrupted(L"a_ctrl_c_once_the_report_is_flushed_leaves_none", kConnected,
                      {PlatformCall::FlushFileBuffers, 1}),
    ReportInterrupted(L"a_ctrl_c_once_the_temporary_file_is_closed_leaves_none", kConnected,
                      {PlatformCall::CloseHandle, 2}),
    ReportInterrupted(L"a_ctrl_c_once_the_report_is_renamed_leaves_it_whole", kConnected,
                      {PlatformCall::MoveFileExW, 1}, "complete\r\n"),
    // A report path longer than MAX_PATH, in the \\?\ form: written, and
    // removed on an interruption as the working folder's is.
    {.name = L"a_report_far_below_is_written",
     .faults = {},
     .printed = kConnected + kStarted,
     .left = {},
     .started = true,
     .with_report = true,
     .status = 0,
     .report = "complete\r\n",
     .device = kNoModules,
     .far_report = true},
    ReportInterrupted(L"a_ctrl_c_once_a_report_far_below_is_written_leaves_none", kConnected,
                      {PlatformCall::WriteFile, 3}, std::nullopt, true),
    ReportInterrupted(L"a_ctrl_c_once_a_temporary_file_far_below_is_closed_leaves_none", kConnected,
                      {PlatformCall::CloseHandle, 2}, std::nullopt, true),
};

const Case* CaseNamed(const wchar_t* name) {
    for (const Case& one : kCases)
        if (std::wcscmp(one.name, name) == 0) return &one;
    return nullptr;
}

// The case in its own process, in its folder: armed, run, checked.
int RunCase(const Case& one) {
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (one.held_open != nullptr) {
        const std::wstring path = std::wstring(L"mods.d\\") + one.held_open;
        reader =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (reader == INVALID_HANDLE_VALUE) return 10;
    }
    (void)SetErrorMode(0);
    // Before the seam is armed: the caller's doing. Its handle stays open for
    // the rest of the process.
    if (one.in_a_callers_job) {
        HANDLE callers = CreateJobObjectW(nullptr, nullptr);
        if (callers == nullptr || !AssignProcessToJobObject(callers, GetCurrentProcess())) return 14;
    }
    testing_support::ClearPlatformFaults();
    for (const Fault& fault : one.faults) testing_support::AlsoFailPlatformCallAt(fault.call, fault.nth);
    testing_support::FailCreatesWithError(one.create_error);
    testing_support::StandInForPosixRemoval(one.posix_removal);
    if (one.output_takes)
        testing_support::ShortenWrites(testing_support::WriteTarget::StandardOutput, *one.output_takes);
    if (one.system_folder_needs != 0) testing_support::AnswerSystemFolderNeeding(one.system_folder_needs);
    if (one.interrupted.nth != 0) {
        void (*const act)() = one.interrupted.how == Ending::Killed                  ? KillTheTool
                              : one.interrupted.how != Ending::CtrlCPutOff           ? InterruptAtOnce
                              : one.interrupted.call == PlatformCall::CreateProcessW ? InterruptTheStartPutOff
                                                                                     : InterruptPutOff;
        testing_support::AlsoActAfterPlatformCall(one.interrupted.call, one.interrupted.nth, act);
    }
    std::wstring file = one.far_report ? ReportPath(L".", one) : std::wstring(kReport);
    // Armed at the uses of the report's own calls, past those of the check
    // of its path, which the run makes first.
    if (one.with_report) testing_support::MoveArmedFaultsPast([&] { (void)MayWriteReportAt(file.c_str()); });
    // Handed on to the stand-in through the environment.
    if (one.program_takes != 0 &&
        !SetEnvironmentVariableW(kDelayVariable, std::to_wstring(one.program_takes).c_str()))
        return 13;
    if (one.program_starts_a_child && !SetEnvironmentVariableW(kChildVariable, L"1")) return 13;

    // As modcollect.exe's wmain does.
    InstallInterruptionCleanup();
    wchar_t program[] = L"modcollect.exe";
    wchar_t report_option[] = L"--report";
    wchar_t timeout_option[] = L"--connect-timeout";
    wchar_t seconds[] = L"5";
    std::vector<wchar_t*> argv = {program};
    if (one.with_report) argv.insert(argv.end(), {report_option, file.data()});
    if (one.timed) argv.insert(argv.end(), {timeout_option, seconds});
    argv.push_back(nullptr);
    if (RunSequence(static_cast<int>(argv.size() - 1), argv.data(), nullptr) != one.status) return 11;
    if (!one.faults.empty() && !testing_support::PlatformFaultStruck()) return 12;
    const int checked = one.check != nullptr ? one.check() : 0;
    if (reader != INVALID_HANDLE_VALUE) (void)CloseHandle(reader);
    return checked;
}

bool WriteWhole(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    return CloseHandle(file) && whole;
}

std::string ReadWhole(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    (void)CloseHandle(file);
    return bytes;
}

Files FilesIn(const std::wstring& folder) {
    Files found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            found[entry.cFileName] = ReadWhole(folder + L"\\" + entry.cFileName);
    } while (FindNextFileW(search, &entry));
    (void)FindClose(search);
    return found;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder for the case, laid out; false if it could not be.
bool LayOut(const std::wstring& self, const std::wstring& folder, const Case& one) {
    (void)CreateDirectoryW(folder.c_str(), nullptr);
    (void)CreateDirectoryW((folder + L"\\mods.d").c_str(), nullptr);
    for (const auto& left : FilesIn(folder + L"\\mods.d"))
        (void)DeleteFileW((folder + L"\\mods.d\\" + left.first).c_str());
    for (const wchar_t* left : {kStartedMarker, kStartedProcess, kChildsJob})
        (void)DeleteFileW((folder + L"\\" + left).c_str());
    for (const auto& [name, bytes] : one.before)
        if (!WriteWhole(folder + L"\\mods.d\\" + name, bytes)) return false;
    if (one.far_report)
        for (const std::wstring& level : kFarFolders)
            (void)CreateDirectoryW(LongForm(folder + L"\\" + level).c_str(), nullptr);
    if (!WriteWhole(ReportPath(folder, one), kEarlierReport)) return false;
    if (one.also_named != nullptr && !CreateHardLinkW((folder + L"\\mods.d\\" + one.also_named).c_str(),
                                                      (folder + L"\\mods.d\\a.cfg").c_str(), nullptr))
        return false;
    return WriteWhole(folder + L"\\" + kDeviceImage, one.device) &&
           CopyFileW(self.c_str(), (folder + L"\\Trelvane.exe").c_str(), FALSE);
}

// The case's standard output, inheritable: a file of the folder, or a pipe
// whose reading end is closed already, or kept here, not inherited, as
// reading.
HANDLE OutputFor(const std::wstring& folder, const Case& one, HANDLE& reading) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    reading = nullptr;
    if (one.output == Output::File)
        return CreateFileW((folder + L"\\stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 1 << 16)) return INVALID_HANDLE_VALUE;
    if (one.output == Output::Pipe && SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0)) return writing;
    (void)CloseHandle(reading);
    reading = nullptr;
    if (one.output == Output::Pipe) {
        (void)CloseHandle(writing);
        return INVALID_HANDLE_VALUE;
    }
    return writing;
}

// What the pipe holds up to its end, which comes once every writer has closed
// it; none where it has not come within 10 seconds.
std::optional<std::string> ReadToItsEnd(HANDLE reading) {
    std::string bytes;
    const DWORD began = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(reading, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? std::optional<std::string>(bytes) : std::nullopt;
        if (available == 0) {
            if (GetTickCount() - began > 10000) return std::nullopt;
            Sleep(10);
            continue;
        }
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(reading, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr))
            return std::nullopt;
        bytes.append(chunk, got);
    }
}

// Whether a process of that id runs Trelvane.exe; true where the system
// cannot tell.
bool RunsTrelvane(DWORD id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        found = found || (entry.th32ProcessID == id && _wcsicmp(entry.szExeFile, L"Trelvane.exe") == 0);
    (void)CloseHandle(snapshot);
    return found;
}

// Whether the program the case noted is still there 5 seconds on; one left is
// ended, so that it holds up nothing after the case.
bool ProgramLeft(const std::wstring& folder) {
    const std::string noted = ReadWhole(folder + L"\\" + kStartedProcess);
    const DWORD id = noted.empty() ? 0 : static_cast<DWORD>(std::stoul(noted));
    if (id == 0) return true;
    for (const DWORD began = GetTickCount(); RunsTrelvane(id); Sleep(50)) {
        if (GetTickCount() - began < 5000) continue;
        HANDLE left = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (left != nullptr) {
            (void)TerminateProcess(left, 1);
            (void)CloseHandle(left);
        }
        return true;
    }
    return false;
}

// Whether the file is there, or comes within 10 seconds.
bool ComesWithin10Seconds(const std::wstring& path) {
    for (const DWORD began = GetTickCount(); !Exists(path); Sleep(20))
        if (GetTickCount() - began > 10000) return false;
    return true;
}

// Runs the case in a process of its own; what went wrong, or nothing.
std::string WhatWentWrong(const std::wstring& self, const Case& one) {
    const std::wstring folder = std::wstring(L"case-") + one.name;
    if (!LayOut(self, folder, one)) return "the case's folder could not be laid out";
    HANDLE reading = nullptr;
    HANDLE output = OutputFor(folder, one, reading);
    if (output == INVALID_HANDLE_VALUE) return "no standard output for the case";

    const long status = windows_cases::RunOwnCase(self, folder, one.name, output);
    (void)CloseHandle(output);
    std::optional<std::string> piped;
    if (reading != nullptr) {
        piped = ReadToItsEnd(reading);
        (void)CloseHandle(reading);
    }
    if (status == -1) return "the case's process did not start, or did not end within a minute";

    std::string failure;
    // An interrupted case's process ends as the interruption ends it.
    const long ends_with = one.interrupted.nth == 0                ? 0
                           : one.interrupted.how == Ending::Killed ? static_cast<long>(kKilled)
                                                                   : static_cast<long>(STATUS_CONTROL_C_EXIT);
    if (status != ends_with) failure += "the case's own check failed (" + std::to_string(status) + "); ";
    if (one.output == Output::Pipe && !piped) failure += "the tool's output never came to its end; ";
    if (one.output == Output::File || piped) {
        const std::string printed = piped ? *piped : ReadWhole(folder + L"\\stdout.txt");
        if (printed != one.printed) failure += "printed \"" + printed + "\"; ";
    }
    if (FilesIn(folder + L"\\mods.d") != one.left) failure += "mods.d holds other files; ";
    // An ending during the start, after which the program must be gone.
    const bool during_the_start =
        one.interrupted.how == Ending::Killed || one.interrupted.call == PlatformCall::CreateProcessW;
    if (one.interrupted.nth != 0 && during_the_start && ProgramLeft(folder))
        failure += "Trelvane.exe is left, never let go; ";
    // A program that takes its time may still be running after the tool.
    if ((one.started ? ComesWithin10Seconds(folder + L"\\" + kStartedMarker)
                     : Exists(folder + L"\\" + kStartedMarker)) != one.started)
        failure += one.started ? "Trelvane.exe did not run; " : "Trelvane.exe ran; ";
    if (one.program_starts_a_child && ReadWhole(folder + L"\\" + kChildsJob) != "in no job")
        failure += "what Trelvane.exe started is \"" + ReadWhole(folder + L"\\" + kChildsJob) + "\"; ";
    if (one.with_report) {
        const std::wstring report = ReportPath(folder, one);
        const std::optional<std::string> found =
            Exists(report) ? std::optional<std::string>(ReadWhole(report)) : std::nullopt;
        if (found != one.report) failure += "the report is \"" + found.value_or("(none)") + "\"; ";
        if (Exists(report + L".partial")) failure += "a temporary file is left; ";
    }
    return failure;
}

// The program as it starts one of its own, which notes whether it is in a
// job, and waits for it.
bool StartedAChild(const std::wstring& self) {
    std::wstring command_line = L"\"" + self + L"\" child";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(self.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child))
        return false;
    (void)WaitForSingleObject(child.hProcess, INFINITE);
    (void)CloseHandle(child.hProcess);
    (void)CloseHandle(child.hThread);
    return true;
}

// As the follow-on program: it starts a program of its own first where the
// case asks, takes the time the case asks, and leaves its marker.
int ActAsTrelvane(const std::wstring& self, int argc, wchar_t* argv[]) {
    if (argc == 2 && std::wcscmp(argv[1], L"child") == 0) {
        BOOL in_a_job = TRUE;
        if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_a_job)) return 1;
        return WriteWhole(kChildsJob, in_a_job ? "in a job" : "in no job") ? 0 : 1;
    }
    if (GetEnvironmentVariableW(kChildVariable, nullptr, 0) != 0 && !StartedAChild(self)) return 1;
    wchar_t takes[16] = {};
    if (GetEnvironmentVariableW(kDelayVariable, takes, std::size(takes)) != 0)
        Sleep(std::wcstoul(takes, nullptr, 10));
    return WriteWhole(kStartedMarker, "") ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    const std::wstring self = windows_cases::OwnPath();
    if (windows_cases::IsTrelvane(self)) return ActAsTrelvane(self, argc, argv);
    if (argc == 2) {
        const Case* one = CaseNamed(argv[1]);
        return one != nullptr ? RunCase(*one) : 100;
    }

    // Read by the stand-in rapi.dll in each case's folder.
    if (!SetEnvironmentVariableW(L"MODCOLLECT_DEVICE", kDeviceImage)) return 2;
    int failed = 0;
    for (const Case& one : kCases) {
        const std::string failure = WhatWentWrong(self, one);
        if (!failure.empty()) ++failed;
        std::printf("%s  %ls%s%s\n", failure.empty() ? "ok  " : "FAIL", one.name, failure.empty() ? "" : ": ",
                    failure.c_str());
    }
    std::printf("%d of %u cases failed\n", failed, static_cast<unsigned>(std::size(kCases)));
    return failed == 0 ? 0 : 1;
}
