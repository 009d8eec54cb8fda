// Faults at the platform seam, in process: each call of the list in
// platform_calls.def (the host calls with which the core creates, writes,
// closes, deletes and looks for host files and starts and waits for the
// follow-on program, the device calls whose results the core does not
// examine and the request of a connection that may lack its call, the C
// library's close, write, statx and open below the POSIX layer, and on
// Windows the loader of RAPI.dll, the console handler's installation and the
// job of the held follow-on program) can be made to fail at its Nth use, or
// have a signal raised right after that use, as an
// ending from outside. The test binaries are linked with --wrap for each call
// of their build (modcollect_use_platform_faults in tests/CMakeLists.txt), so
// every use goes through here first; the shipped programs hold nothing of it.
//
// A failure is what the platform would do: the list says of each call whether
// it fails without doing anything or does its work and then reports failure.
#pragma once

#include <functional>
#include <string>

namespace testing_support {

enum class PlatformCall {
#define SEAM_ROW(name, parameters, failure, failed) name,
#include "tests/support/platform_calls.def"
#undef SEAM_ROW
};

const char* PlatformCallName(PlatformCall call);

// From now on, the nth use of the call (1: the next one) fails, once. Every
// count starts again from zero, and any fault armed before is disarmed.
void FailPlatformCallAt(PlatformCall call, unsigned nth);

// Beside the faults armed already, the nth use of this call fails too, once;
// the counts go on. Up to sixteen faults, signals and acts are armed at a
// time.
void AlsoFailPlatformCallAt(PlatformCall call, unsigned nth);

// From now on, once the nth use of the call has done its work, the process
// raises the signal, once: an ending that comes from outside at that moment.
// It takes the place of any armed fault.
void RaiseSignalAfterPlatformCall(PlatformCall call, unsigned nth, int signal);

// The same beside the faults armed already (the counts go on).
void AlsoRaiseSignalAfterPlatformCall(PlatformCall call, unsigned nth, int signal);

// Beside the faults armed already, once the nth use of the call has done its
// work, act is called, once: on Windows, where no signal ends a program, an
// interruption from the console at that moment.
void AlsoActAfterPlatformCall(PlatformCall call, unsigned nth, void (*act)());

// The last error that the armed failures of CreateFileW leave
// (ERROR_FILE_NOT_FOUND unless chosen), until the faults are armed anew.
void FailCreatesWithError(unsigned long error);

// Runs the stage (a part of the run that comes first, such as the check of a
// report's path) with nothing armed, and then moves each armed fault, signal
// and act past the uses that the stage made of its call: armed at the nth
// use of a later part, it strikes there once the run makes the stage again
// first, however many uses the stage takes where the test runs.
void MoveArmedFaultsPast(const std::function<void()>& stage);

// Disarms the faults or the signal and forgets the counts.
void ClearPlatformFaults();

// Uses of the call since the faults were armed or cleared.
unsigned PlatformCallUses(PlatformCall call);

// Whether every armed fault has struck, or the signal been raised.
bool PlatformFaultStruck();

// For a struck fault of DeleteFileW: the host path it was given, as POSIX
// names it ("mods.d/a.cfg").
std::string PlatformFaultPath();

// The process id of the last program that CreateProcessW started since the
// faults were armed or cleared; 0 if none.
unsigned long PlatformStartedProcessId();

// For a struck fault of WriteFile, CloseHandle or DeleteFileW: the host file it
// concerned, counted from 1 in the order the host files were created.
unsigned PlatformFaultHostFile();

// From now on, until the faults are armed anew, every write to the target
// takes at most that many bytes and reports what it took, as a pipe or a
// console may; with 0 it takes nothing and still reports success. The
// target's writes are WriteFile's (on Windows also those of standard
// output), on POSIX standard output's those of the C library's write.
enum class WriteTarget { None, StandardOutput, HostFiles };
void ShortenWrites(WriteTarget target, unsigned long most);

#if !defined(_WIN32)
// From now on, until the faults are armed anew, the host keeps an 8.3 name
// for one file, as a Windows volume may: a search for short_name (at most 12
// units, compared without ASCII case) finds long_name in its folder, and a
// search that finds long_name reports short_name as its short name; an open
// of short_name opens long_name, and a new file of that name is never made
// while long_name is there. POSIX keeps none, so only this shows the
// short-name rule on the POSIX build.
void AnswerShortName(std::u16string short_name, std::u16string long_name);

// From now on, until the faults are armed anew, statx answers as Linux before
// 5.8 does: with no word of whether an entry is the root of a mount, nor of
// its mount's id.
void AnswerStatxAsBeforeLinux58();

// From now on, until the faults are armed anew, the host has no /proc, as
// where it is not mounted: every open of a path in it fails with ENOENT.
void AnswerWithoutProc();
#endif

#if defined(_WIN32)
// From now on, until the faults are armed anew, GetSystemDirectoryW answers
// that the system folder takes that many units with its end, as it answers
// a buffer too small for it, and writes nothing.
void AnswerSystemFolderNeeding(unsigned units);

// The process's error mode at the last use of LoadLibraryExW, failed or not.
unsigned PlatformLoadErrorMode();

// How the lookup of SetFileInformationByHandle is answered: as the system has
// it, or with a stand-in that notes its class and flags and refuses (as
// Windows before 10 1607 and FAT refuse POSIX semantics) or removes the file.
// Until the faults are armed anew.
enum class PosixRemoval { AsTheSystemHasIt, Refused, Removed };
void StandInForPosixRemoval(PosixRemoval answer);
// The information class and the flags the stand-in was last given; 0 if none.
int PosixRemovalClass();
unsigned long PosixRemovalFlags();
#endif

// Arms a fault for the length of a scope.
class ScopedPlatformFault {
public:
    ScopedPlatformFault(PlatformCall call, unsigned nth) { FailPlatformCallAt(call, nth); }
    ~ScopedPlatformFault() { ClearPlatformFaults(); }
    ScopedPlatformFault(const ScopedPlatformFault&) = delete;
    ScopedPlatformFault& operator=(const ScopedPlatformFault&) = delete;
};

}  // namespace testing_support
