// The part of the Win32 interface that modcollect and its emulated device use,
// for POSIX hosts. Written from what the tool expects of each call; behaviour
// is documented at each declaration where it is more than the obvious.
#pragma once

#include <cstdint>

typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
// As windows.h has it: the argument is expanded first, so that TEXT() of a
// macro that stands for a literal gives that literal's UTF-16 form.
#define __TEXT(quote) u##quote
#define TEXT(quote) __TEXT(quote)

typedef void* HANDLE;
// A loaded module; only the running program's, named by none, is offered.
typedef void* HMODULE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef std::uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef std::uint64_t ULONGLONG;
typedef std::int32_t LONG;
typedef int BOOL;
typedef std::int32_t HRESULT;
typedef DWORD LCID;
typedef unsigned int UINT;

// Entry arguments arrive as UTF-16, as on Windows: the start-up converts the
// C library's (host/posix/start_up.h).
typedef WCHAR HOST_ARGCHAR;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

#define S_OK (static_cast<HRESULT>(0))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define CREATE_SUSPENDED 0x00000004u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_FILE_EXISTS 80u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_PROC_NOT_FOUND 127u
#define LOCALE_INVARIANT 0x007Fu
#define LCMAP_UPPERCASE 0x00000200u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u

// A Win32 error code as a failure of the Win32 facility (7), as Windows
// forms it; 0, and a value that is an HRESULT's failure already, stay as
// they are.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return static_cast<HRESULT>(error) <= 0
               ? static_cast<HRESULT>(error)
               : static_cast<HRESULT>((error & 0x0000FFFFU) | (7U << 16) | 0x80000000U);
}

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

// A signed 64-bit count; only the whole is used here.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    std::int64_t QuadPart;
};

typedef void (*PTIMERAPCROUTINE)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue,
                                 DWORD dwTimerHighValue);

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// C linkage, as windows.h gives them, so that tests can stand in front of any
// of these calls at link time (a fault at the Nth use) with the same names.
extern "C" {

// Host files. The path is UTF-16 with "\" as the folder separator, relative to
// the current directory; it is opened as UTF-8, and a path UTF-8 cannot carry
// (a lone surrogate) does not open. Offered is what the tool asks for:
// GENERIC_WRITE with OPEN_EXISTING (an existing file, never emptied here:
// SetEndOfFile does that) or CREATE_NEW (a new file; fails where the name is
// taken), and no access with OPEN_EXISTING, which opens any entry only to ask
// what it is (GetFileInformationByHandle). Only a regular file is ever opened
// for writing. The last part of the path is never followed if it is a link:
// with FILE_FLAG_OPEN_REPARSE_POINT and OPEN_EXISTING the handle is the link
// itself, as on Windows (writes through it fail), and otherwise a link does
// not open for writing; a device node, a FIFO and a socket, which Windows
// shows as reparse points, open in the same way, as themselves. A folder, a
// link to one, and a name that is a mount point do not open for writing; nor
// does a read-only file (no write permission bit: FILE_ATTRIBUTE_READONLY),
// whoever asks, as Windows refuses administrators too. As Windows keeps share
// modes, a file that this process holds against writers
// (host/posix/sharing.h) does not open for writing either. The share mode
// itself changes nothing: no other process here keeps to share modes. The
// open for no access without FILE_FLAG_OPEN_REPARSE_POINT follows a link to
// what it leads to, as Windows does, and opens a folder too, with or without
// FILE_FLAG_BACKUP_SEMANTICS (which Windows asks for a folder, and which is
// taken here). Security attributes and a template are refused. Failure:
// INVALID_HANDLE_VALUE.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Writes all the bytes or fails; a short write is continued. A write of 0 bytes
// succeeds without touching the file.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// What an open file handle names: FILE_ATTRIBUTE_REPARSE_POINT for a link,
// a device node, a FIFO or a socket opened as itself,
// FILE_ATTRIBUTE_DIRECTORY for a folder asked about, FILE_ATTRIBUTE_READONLY
// for a regular file without a write permission bit, FILE_ATTRIBUTE_NORMAL
// otherwise; the size, the count of
// names (hard links) and the identity (the device as the volume serial
// number, the inode as the file index). Times are zero.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// Succeeds for a file handle without forcing its data to the disk: the
// Linux build leaves write-back to the system, as its cost per module file
// outweighs the rest of the copy (docs/benchmark.md). The close reports what
// the file system reports there: NFS writes back at the close.
BOOL FlushFileBuffers(HANDLE hFile);

// Ends the file at the current position of the handle, which never moves
// from the start but by writing (no call here sets it): after the bytes
// written through the handle so far.
BOOL SetEndOfFile(HANDLE hFile);

BOOL DeleteFileW(LPCWSTR lpFileName);

// Renames a file over another (rename), which it replaces whole at once; only
// with MOVEFILE_REPLACE_EXISTING, the one flag offered. Fails where either
// path cannot be carried or the target is a folder.
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);

// The full path of a host path, as Windows forms one without looking at what
// is there: a path that does not begin with a separator ("/" or "\") is taken
// from the working folder, and the names are then read as they stand, "."
// dropped and ".." going back over the name before it (never above the
// root), so that a link among them is not followed. The result is "/" and
// the names, each after a "/"; a path that ends in a separator keeps one at
// its end. Where the buffer holds it with its terminating zero, it is written
// there, lpFilePart (if asked) is set to its last name (null when it ends in
// a separator), and its length without the zero is returned; otherwise the
// units it needs with its zero. 0 for an empty or null path
// (ERROR_INVALID_NAME), or where the working folder cannot be learnt. Names
// of the working folder that are not UTF-8 are taken as the start-up takes
// arguments (host/posix/start_up.h), and name no file.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// The path of the running program, as the system records it
// (/proc/self/exe: links resolved), for hModule null alone. Where it does not
// fit with its terminating zero, it is cut to nSize - 1 units and the zero,
// nSize is returned and the last error is ERROR_INSUFFICIENT_BUFFER, as
// Windows from Vista on does (XP leaves the zero out; the tool's caller
// counts on neither). 0 where the system does not say.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The error of the last call that failed on this thread, as far as our calls
// set it: CreateFileW and DeleteFileW set ERROR_ACCESS_DENIED where the
// system refused access, ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND (a folder of the path missing or no folder, a path too
// long), or ERROR_GEN_FAILURE.
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// Waits so many milliseconds, however often a signal interrupts it.
void Sleep(DWORD dwMilliseconds);

// Finds the one entry that an exact path names (a pattern with * or ? finds
// nothing), without following a link, as Windows does. cFileName is the
// path's last part and the entry's attributes are as
// GetFileInformationByHandle gives them, its size
// given and its times zero. cAlternateFileName
// is always empty: no POSIX file system keeps short names. The search holds
// nothing that FindNextFileW could give, so none is offered; FindClose ends it.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Letter case as Unicode maps it, unit by unit, the only mapping offered:
// LCMAP_UPPERCASE under LOCALE_INVARIANT. A unit without an uppercase form of
// one unit, a surrogate among them, stays as it is. Returns the units
// written, or with cchDest 0 the units needed; cchSrc -1 takes the text up to
// its terminating zero, which is mapped too. 0 for anything else.
int LCMapStringW(LCID Locale, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr, int cchDest);

// Closes a file, process, thread or timer handle; FALSE for none or
// INVALID_HANDLE_VALUE. Closing a process handle never waited for leaves the
// process running.
BOOL CloseHandle(HANDLE hObject);

// Starts the program that lpApplicationName names, resolved against the
// current directory only (never the search path), held: the one start
// offered is CREATE_SUSPENDED, and a start without it is refused. A program
// let go at its start would be running before its caller could know that no
// interruption had begun meanwhile, and the tool holds every start for that
// reason; a second start would be a second definition of what the program
// gets, which nothing takes. The program's argv is the command line split at
// runs of spaces and tabs, quotes having no meaning (no command line: the
// application name); its environment and current directory are the caller's.
// What the tool changed of its own start is reset for it, already while it is
// held: it inherits standard input, output and error alone, every other
// descriptor closed; its signal mask is the one the tool was started with
// (host/posix/signal_mask.h), never the tool's hold of interruptions; SIGPIPE
// and SIGXFSZ, which the tool ignores, are at their defaults, whatever they
// were when the tool started, as is every signal the tool catches; any other
// signal ignored when the tool started stays ignored (under nohup, SIGHUP).
// The process is held before the program is executed until ResumeThread lets
// it go or TerminateProcess ends it; none of the program runs before. It
// holds nothing by which it could be let go but what the caller holds, so a
// caller that ends first, however it ends, ends it: it never runs the program
// and leaves nothing of the caller's (its standard output) held. The program
// is executed at the resume, so a program that cannot be executed is
// reported there, by the resume's failure. The thread handle and both ids
// stand for the process, which shows no thread of its own. Returns FALSE,
// with nothing to close, when no process could be made. Only the arguments
// the tool passes are supported: no attributes, no inheritance, no flag but
// CREATE_SUSPENDED, no environment block, no directory, a start-up record
// (whose fields are unused) and a process record.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// Lets a held process go: its program is executed. Returns 1, the count of
// suspensions before, once the program runs; 0 for a process let go before;
// (DWORD)-1 when the handle is no thread's, or when the program could not be
// executed, and then the process has ended.
DWORD ResumeThread(HANDLE hThread);

// Ends the process with SIGKILL; the exit code is not kept (a process ended
// so shows that signal when waited for). FALSE for a handle that is no
// process's or a process already waited for.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// Waits for a process or a waitable timer, for at most dwMilliseconds
// (INFINITE: without a limit). A process is waited for until it ends,
// whatever its status or signal, and a process waited for once is done with
// at once; its wait takes INFINITE alone (any other limit: WAIT_FAILED). A
// timer is waited for until it is set (SetWaitableTimer); 0 only looks. The
// limit is kept on the monotonic clock, and a signal that interrupts the wait
// does not shorten it: the wait goes on for what is left of the limit.
// Returns WAIT_OBJECT_0, WAIT_TIMEOUT when the limit has passed first, or
// WAIT_FAILED for a handle that is neither.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Waitable timers, the subset the emulated device hands out as the event of a
// connection attempt: a manual-reset timer (bManualReset TRUE), unnamed,
// without security attributes; else nullptr. It is made not set.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset, LPCWSTR lpTimerName);

// Sets the timer lpDueTime from now, in units of 100 ns given as a count of 0
// or less (Windows reads a positive count as a time of day, which is not
// offered); it is not set until then, and stays set once it is. Only a timer
// that fires once (lPeriod 0), with no completion routine and fResume FALSE.
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine, BOOL fResume);

// Stops a timer that is not yet set: it is then never set. One that is set
// already stays set.
BOOL CancelWaitableTimer(HANDLE hTimer);

// How a process waited for ended: its exit status, or for one ended by a
// signal 128 plus the signal's number, as a shell gives it. FALSE for a
// process not waited for, or one whose status the system took away (reaped
// while SIGCHLD was ignored).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

}  // extern "C"
