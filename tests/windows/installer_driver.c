/* Plays the user of an interactive NSIS installer, and reads its details
   view, for the installer test:

   installer_driver.exe drive OUT
       presses the installer's Install (or Next) button on every page, and
       OK on every message box, whose text it writes to OUT; once the
       install has ended it writes the lines of the details view to OUT and
       presses Close;
   installer_driver.exe run
       runs the command line MODCOLLECT_COMMAND_LINE holds, exactly as it
       is (no shell reads it: a command line as Explorer or a deployment
       tool passes it on), waits for it and ends with its exit status;
   installer_driver.exe
       started by modcollect.exe as Trelvane.exe, without arguments: writes
       to the file MODCOLLECT_DETAILS_SNAPSHOT names the lines the details
       view holds while modcollect.exe is still running, once they include
       the line that modcollect.exe writes before it waits for its
       follow-on program (or after 30 s), and the page's status line; it
       ends with status 0.

   OUT is a UTF-8 file, one line each, "detail: ", "status: " or
   "messagebox: " first
   (a message's line breaks made blanks).
   The details view is a list view of the installer's process: its lines
   are read through a buffer in that process. */
#include <windows.h>
/* After windows.h, whose types it uses. */
#include <commctrl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define TEXT_UNITS 2048
#define WAITING_LINE L"waiting for Trelvane to end."
/* The status line of NSIS's page of the install's progress. */
#define STATUS_TEXT 1006

struct Found {
    HWND main;    /* the installer's window: a dialog holding a page */
    HWND message; /* a message box: a dialog without a page */
};

static BOOL CALLBACK OneWindow(HWND window, LPARAM context) {
    struct Found* found = (struct Found*)context;
    WCHAR name[64];
    if (!IsWindowVisible(window) || GetClassNameW(window, name, 64) == 0 || wcscmp(name, L"#32770") != 0)
        return TRUE;
    if (FindWindowExW(window, NULL, L"#32770", NULL) != NULL)
        found->main = window;
    else
        found->message = window;
    return TRUE;
}

static struct Found FindWindows(void) {
    struct Found found = {NULL, NULL};
    (void)EnumWindows(OneWindow, (LPARAM)&found);
    return found;
}

static HWND DetailsView(HWND main) {
    HWND page = FindWindowExW(main, NULL, L"#32770", NULL);
    return page == NULL ? NULL : FindWindowExW(page, NULL, L"SysListView32", NULL);
}

static void WriteLine(FILE* out, const char* kind, const WCHAR* text) {
    char bytes[4 * TEXT_UNITS];
    int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, (int)sizeof bytes, NULL, NULL);
    if (count == 0) (void)strcpy(bytes, "(not UTF-16)");
    (void)fprintf(out, "%s: %s\n", kind, bytes);
}

/* The details view's lines, each read into a buffer in the installer's
   process, which the list view writes; NULL-terminated, or NULL when the
   process cannot be reached. */
static WCHAR** ReadDetails(HWND list) {
    DWORD process_id = 0;
    HANDLE process;
    char* remote;
    WCHAR** lines;
    int count = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    int i;
    (void)GetWindowThreadProcessId(list, &process_id);
    process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id);
    if (process == NULL) return NULL;
    remote = (char*)VirtualAllocEx(process, NULL, sizeof(LVITEMW) + TEXT_UNITS * sizeof(WCHAR),
                                   MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    lines = (WCHAR**)calloc((size_t)count + 1, sizeof *lines);
    if (remote == NULL || lines == NULL) {
        (void)CloseHandle(process);
        return NULL;
    }
    for (i = 0; i < count; ++i) {
        LVITEMW item;
        SIZE_T moved = 0;
        lines[i] = (WCHAR*)calloc(TEXT_UNITS, sizeof(WCHAR));
        if (lines[i] == NULL) break;
        (void)memset(&item, 0, sizeof item);
        item.iSubItem = 0;
        item.pszText = (WCHAR*)(remote + sizeof item);
        item.cchTextMax = TEXT_UNITS - 1;
        if (!WriteProcessMemory(process, remote, &item, sizeof item, &moved)) break;
        (void)SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)i, (LPARAM)remote);
        (void)ReadProcessMemory(process, remote + sizeof item, lines[i], (TEXT_UNITS - 1) * sizeof(WCHAR),
                                &moved);
    }
    (void)VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    (void)CloseHandle(process);
    return lines;
}

static void FreeLines(WCHAR** lines) {
    WCHAR** line;
    if (lines == NULL) return;
    for (line = lines; *line != NULL; ++line) free(*line);
    free(lines);
}

static int HasLineEnding(WCHAR** lines, const WCHAR* ending) {
    size_t wanted = wcslen(ending);
    for (; lines != NULL && *lines != NULL; ++lines) {
        size_t length = wcslen(*lines);
        if (length >= wanted && wcscmp(*lines + length - wanted, ending) == 0) return 1;
    }
    return 0;
}

static void WriteDetails(FILE* out, WCHAR** lines) {
    for (; lines != NULL && *lines != NULL; ++lines) WriteLine(out, "detail", *lines);
}

static void Press(HWND dialog, int id) {
    (void)PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

static int Drive(FILE* out) {
    DWORD started = GetTickCount();
    while (GetTickCount() - started < 240000) {
        struct Found found = FindWindows();
        if (found.message != NULL) {
            WCHAR text[TEXT_UNITS] = L"";
            HWND label = FindWindowExW(found.message, NULL, L"Static", NULL);
            /* The first static control may be the icon; the text is the one with text. */
            while (label != NULL && GetWindowTextW(label, text, TEXT_UNITS) == 0)
                label = FindWindowExW(found.message, label, L"Static", NULL);
            {
                WCHAR* at;
                for (at = text; *at != 0; ++at)
                    if (*at == L'\r' || *at == L'\n') *at = L' ';
            }
            WriteLine(out, "messagebox", text);
            Press(found.message, IDOK);
            Sleep(500);
            continue;
        }
        if (found.main != NULL) {
            HWND next = GetDlgItem(found.main, IDOK);
            HWND cancel = GetDlgItem(found.main, IDCANCEL);
            HWND list = DetailsView(found.main);
            int next_enabled = next != NULL && IsWindowEnabled(next);
            if (list == NULL && next_enabled) {
                Press(found.main, IDOK);
                Sleep(500);
            } else if (list != NULL && (next_enabled || (cancel != NULL && IsWindowEnabled(cancel)))) {
                /* The install has ended, Cancel and Install greyed out while
                   it ran: its details, then Close (after an abort, Cancel). */
                WCHAR** lines = ReadDetails(list);
                WriteDetails(out, lines);
                FreeLines(lines);
                Press(found.main, next_enabled ? IDOK : IDCANCEL);
                return 0;
            }
        }
        Sleep(100);
    }
    (void)fputs("driver: the installer did not end within 240 s\n", out);
    return 1;
}

static int Snapshot(FILE* out) {
    DWORD started = GetTickCount();
    WCHAR** lines = NULL;
    while (GetTickCount() - started < 30000) {
        struct Found found = FindWindows();
        HWND list = found.main == NULL ? NULL : DetailsView(found.main);
        FreeLines(lines);
        lines = list == NULL ? NULL : ReadDetails(list);
        if (HasLineEnding(lines, WAITING_LINE)) break;
        Sleep(100);
    }
    WriteDetails(out, lines);
    FreeLines(lines);
    {
        /* The line above the progress bar, which the installer keeps
           showing while the details view is hidden. */
        struct Found found = FindWindows();
        HWND page = found.main == NULL ? NULL : FindWindowExW(found.main, NULL, L"#32770", NULL);
        WCHAR text[TEXT_UNITS] = L"";
        if (page != NULL) (void)SendDlgItemMessageW(page, STATUS_TEXT, WM_GETTEXT, TEXT_UNITS, (LPARAM)text);
        WriteLine(out, "status", text);
    }
    return 0;
}

static int Run(void) {
    const WCHAR* given = _wgetenv(L"MODCOLLECT_COMMAND_LINE");
    STARTUPINFOW startup;
    PROCESS_INFORMATION started;
    WCHAR* line;
    DWORD status = 1;
    if (given == NULL) return 2;
    line = _wcsdup(given);
    (void)memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    /* Its output is the test's to read, as a console shows it to a user. */
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (line == NULL || !CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started))
        return 3;
    (void)WaitForSingleObject(started.hProcess, INFINITE);
    (void)GetExitCodeProcess(started.hProcess, &status);
    (void)CloseHandle(started.hThread);
    (void)CloseHandle(started.hProcess);
    free(line);
    return (int)status;
}

int wmain(int argc, WCHAR* argv[]) {
    const WCHAR* name = argc == 3 ? argv[2] : _wgetenv(L"MODCOLLECT_DETAILS_SNAPSHOT");
    FILE* out;
    int status;
    if (argc == 2 && wcscmp(argv[1], L"run") == 0) return Run();
    if ((argc != 1 && (argc != 3 || wcscmp(argv[1], L"drive") != 0)) || name == NULL) {
        (void)fputs(
            "usage: installer_driver.exe run|drive OUT, or as Trelvane.exe with "
            "MODCOLLECT_DETAILS_SNAPSHOT\n",
            stderr);
        return 2;
    }
    out = _wfopen(name, L"wb");
    if (out == NULL) return 3;
    status = argc == 3 ? Drive(out) : Snapshot(out);
    (void)fclose(out);
    return status;
}
