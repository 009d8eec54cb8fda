// What an ending of the run from outside leaves behind. Ctrl+C, Ctrl+Break,
// a closed console window, a logoff or a shutdown on Windows, and on POSIX
// every signal that another process, a limit or the terminal sends to end a
// program, end the run as they would anyway, but first remove the one host
// file that is being written, so that the follow-on installer never takes a
// partial module for a whole one, and no follow-on program starts after them.
// The ending may come while the tool waits on a device that never answers, so
// it cannot wait for the copy to reach a safe point: the file is named to it
// beforehand instead. An ending that cannot be caught (SIGKILL,
// TerminateProcess, a power loss) can still leave that file partial.
//
// The run names its files and starts its program through the calls below,
// each one step that an interruption never sees half done.
#pragma once

#include "host/file_identity.h"
#include "host/win32.h"

// How every host file that an interruption may remove is shared while it is
// open: for reading, and for deleting, so that the interruption can remove it
// then.
constexpr DWORD REMOVABLE_FILE_SHARING = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Called once by the start-up, before the run.
void InstallInterruptionCleanup();

// Creates path as a new, empty file for writing (CREATE_NEW; shared for
// reading, and for deleting, so that an interruption can remove it while it
// is open; a link in its place never followed) and names it to an
// interruption, which removes it from then on. An interruption that comes
// during the create waits until the new file is named, and then removes it.
// On success identity is the new file's. INVALID_HANDLE_VALUE where none was
// created, with the create's last error; a file created but not known by its
// identity is removed again, as nothing could tell it from another file
// later, and its last error is then ERROR_GEN_FAILURE.
HANDLE CreateFileNamedToInterruption(const WCHAR* path, HostFileIdentity& identity);

// Names a file that is open already, and about to be changed, to an
// interruption, which removes it from then on while path still leads to it.
void NameFileToInterruption(const WCHAR* path, const HostFileIdentity& identity);

// The named file is whole, or removed: from now on an interruption leaves
// the host's files as they are.
void NameNoFileToInterruption();

// Starts the program as CreateProcessW would with no handles inherited, the
// tool's environment and current directory, but held: it runs only once it
// is known that no interruption has begun. One that came during the start
// would otherwise end the tool with the program running on, never awaited;
// instead the held program is ended before it runs, and the interruption
// takes its course before this returns. While it is held the program is tied
// to the tool (host/process_tie.h), so that a tool ended meanwhile by what no
// program can see (SIGKILL, TerminateProcess) takes it along; once let go it
// runs on untied. FALSE where the program did not start, or was ended before
// it ran because it could not be let go; process_information then holds no
// handle.
BOOL CreateProcessUnlessInterrupted(LPCWSTR application_name, LPWSTR command_line,
                                    LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information);
