/* A stand-in for the follow-on installer: it records what it was started
   with, so that a test can see what the tool handed over. Everything it does
   is driven by its environment, and it prints nothing to standard output. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

/* Exit status when the probe itself fails, so a test tells it from a run. */
#define PROBE_FAILED 125

struct Text {
    char* bytes;
    size_t length;
    size_t capacity;
};

static void Fail(const char* what) {
    (void)fprintf(stderr, "modcollect_probe: %s\n", what);
    exit(PROBE_FAILED);
}

static void Append(struct Text* text, const char* bytes, size_t count) {
    if (text->length + count + 1 > text->capacity) {
        size_t capacity = text->capacity == 0 ? 256 : text->capacity;
        char* grown;
        while (text->length + count + 1 > capacity) capacity *= 2;
        grown = (char*)realloc(text->bytes, capacity);
        if (grown == NULL) Fail("out of memory");
        text->bytes = grown;
        text->capacity = capacity;
    }
    (void)memcpy(text->bytes + text->length, bytes, count);
    text->length += count;
    text->bytes[text->length] = '\0';
}

static void AppendString(struct Text* text, const char* string) {
    Append(text, string, strlen(string));
}

static void AppendNumber(struct Text* text, long number) {
    char digits[32];
    (void)snprintf(digits, sizeof digits, "%ld", number);
    AppendString(text, digits);
}

#ifndef _WIN32
/* Taken before the probe opens anything, so every descriptor listed came
   from the parent. */
static void AppendOpenDescriptors(struct Text* text) {
    int fd;
    int first = 1;
    AppendString(text, "fds=");
    for (fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) continue;
        if (!first) AppendString(text, ",");
        AppendNumber(text, fd);
        first = 0;
    }
    AppendString(text, "\n");
}

/* "name=ignored" or "name=default": the signals of a failed write, which
   the tool ignores for itself. */
static void AppendWriteSignal(struct Text* text, int signal, const char* name) {
    struct sigaction current;
    if (sigaction(signal, NULL, &current) != 0) Fail("cannot read a signal disposition");
    AppendString(text, name);
    AppendString(text, current.sa_handler == SIG_IGN ? "=ignored\n" : "=default\n");
}

/* The signals that interrupt a run: "default" when each is at its default
   action and not blocked, as a shell starts a program; else what differs. */
static void AppendInterrupts(struct Text* text) {
    static const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
    static const char* const names[] = {"INT",  "TERM", "HUP",    "QUIT", "USR1",
                                        "USR2", "ALRM", "VTALRM", "PROF", "XCPU"};
    struct sigaction current;
    sigset_t blocked;
    size_t i;
    int differs = 0;
    if (sigprocmask(SIG_BLOCK, NULL, &blocked) != 0) Fail("cannot read the signal mask");
    AppendString(text, "interrupts=");
    for (i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
        if (sigaction(signals[i], NULL, &current) != 0) Fail("cannot read a signal disposition");
        if (current.sa_handler != SIG_DFL) {
            AppendString(text, differs++ ? "," : "");
            AppendString(text, names[i]);
            AppendString(text, current.sa_handler == SIG_IGN ? " ignored" : " caught");
        }
        if (sigismember(&blocked, signals[i])) {
            AppendString(text, differs++ ? "," : "");
            AppendString(text, names[i]);
            AppendString(text, " blocked");
        }
    }
    AppendString(text, differs ? "\n" : "default\n");
}

/* "ignored=" and every signal the probe started with ignored, by name in
   the order of their numbers (a signal without a name here by its number),
   or "none": an ignored signal is the one disposition that passes an exec,
   so this is all that the starter chose of them. */
static void AppendIgnoredSignals(struct Text* text) {
    static const struct {
        int number;
        const char* name;
    } named[] = {
        {SIGHUP, "HUP"},   {SIGINT, "INT"},     {SIGQUIT, "QUIT"},     {SIGILL, "ILL"},
        {SIGTRAP, "TRAP"}, {SIGABRT, "ABRT"},   {SIGBUS, "BUS"},       {SIGFPE, "FPE"},
        {SIGUSR1, "USR1"}, {SIGSEGV, "SEGV"},   {SIGUSR2, "USR2"},     {SIGPIPE, "PIPE"},
        {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},   {SIGSTKFLT, "STKFLT"}, {SIGCHLD, "CHLD"},
        {SIGCONT, "CONT"}, {SIGTSTP, "TSTP"},   {SIGTTIN, "TTIN"},     {SIGTTOU, "TTOU"},
        {SIGURG, "URG"},   {SIGXCPU, "XCPU"},   {SIGXFSZ, "XFSZ"},     {SIGVTALRM, "VTALRM"},
        {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"}, {SIGIO, "IO"},         {SIGPWR, "PWR"},
        {SIGSYS, "SYS"},
    };
    struct sigaction current;
    int number;
    int listed = 0;
    AppendString(text, "ignored=");
    /* Every number the system has: the real-time signals too. */
    for (number = 1; number < 128; ++number) {
        size_t i;
        const char* name = NULL;
        if (sigaction(number, NULL, &current) != 0) continue;
        if (current.sa_handler != SIG_IGN) continue;
        for (i = 0; i < sizeof named / sizeof named[0]; ++i)
            if (named[i].number == number) name = named[i].name;
        AppendString(text, listed++ ? "," : "");
        if (name != NULL) {
            AppendString(text, name);
        } else {
            AppendNumber(text, number);
        }
    }
    AppendString(text, listed ? "\n" : "none\n");
}
#endif

#ifdef _WIN32
/* A change of settings announced to every top-level window with SendMessage,
   as installers announce one: it returns only once the thread of each window
   has taken the message. user32.dll is loaded only here, so that the probe
   brings it into no other run. */
static void Broadcast(void) {
    typedef LRESULT(WINAPI * SendCall)(HWND, UINT, WPARAM, LPARAM);
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    SendCall send = user32 != NULL ? (SendCall)(void (*)(void))GetProcAddress(user32, "SendMessageW") : NULL;
    if (send == NULL) Fail("cannot broadcast");
    (void)send(HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM)L"Environment");
}
#endif

static void SleepMilliseconds(unsigned long milliseconds) {
#ifdef _WIN32
    Sleep((DWORD)milliseconds);
#else
    struct timespec left;
    left.tv_sec = (time_t)(milliseconds / 1000);
    left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

static void AppendCwd(struct Text* text) {
    size_t size = 256;
    for (;;) {
        char* buffer = (char*)malloc(size);
        if (buffer == NULL) Fail("out of memory");
#ifdef _WIN32
        if (_getcwd(buffer, (int)size) != NULL) {
#else
        if (getcwd(buffer, size) != NULL) {
#endif
            AppendString(text, "cwd=");
            AppendString(text, buffer);
            AppendString(text, "\n");
            free(buffer);
            return;
        }
        free(buffer);
        if (size > 65536) Fail("cannot read the working directory");
        size *= 2;
    }
}

static int CompareNames(const void* left, const void* right) {
    return strcmp(*(char* const*)left, *(char* const*)right);
}

struct Names {
    char** items;
    size_t count;
    size_t capacity;
};

static void AddName(struct Names* names, const char* name) {
    char* copy;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
    if (names->count == names->capacity) {
        size_t capacity = names->capacity == 0 ? 16 : names->capacity * 2;
        char** grown = (char**)realloc(names->items, capacity * sizeof *grown);
        if (grown == NULL) Fail("out of memory");
        names->items = grown;
        names->capacity = capacity;
    }
    copy = (char*)malloc(strlen(name) + 1);
    if (copy == NULL) Fail("out of memory");
    (void)strcpy(copy, name);
    names->items[names->count++] = copy;
}

/* Returns 0 when the folder does not open. */
static int ReadModuleFolder(struct Names* names) {
#ifdef _WIN32
    /* Wide, then UTF-8: the names are compared with those the tests expect. */
    struct _wfinddata_t entry;
    intptr_t search = _wfindfirst(L"mods.d\\*", &entry);
    if (search == -1) return 0;
    do {
        char name[4 * MAX_PATH];
        if (WideCharToMultiByte(CP_UTF8, 0, entry.name, -1, name, (int)sizeof name, NULL, NULL) == 0)
            Fail("cannot spell a name of mods.d in UTF-8");
        AddName(names, name);
    } while (_wfindnext(search, &entry) == 0);
    (void)_findclose(search);
#else
    struct dirent* entry;
    DIR* folder = opendir("mods.d");
    if (folder == NULL) return 0;
    while ((entry = readdir(folder)) != NULL) AddName(names, entry->d_name);
    (void)closedir(folder);
#endif
    return 1;
}

static void AppendModuleFolder(struct Text* text) {
    struct Names names = {NULL, 0, 0};
    size_t i;
    AppendString(text, "mods.d=");
    if (!ReadModuleFolder(&names)) {
        AppendString(text, "(missing)\n");
        return;
    }
    if (names.count > 0) qsort(names.items, names.count, sizeof *names.items, CompareNames);
    for (i = 0; i < names.count; ++i) {
        if (i > 0) AppendString(text, ",");
        AppendString(text, names.items[i]);
        free(names.items[i]);
    }
    free(names.items);
    AppendString(text, "\n");
}

static void AppendTrace(struct Text* text) {
    const char* name = getenv("MODCOLLECT_DEVICE_TRACE");
    FILE* trace;
    char chunk[4096];
    size_t got;
    AppendString(text, "trace:\n");
    if (name == NULL) return;
    trace = fopen(name, "rb");
    if (trace == NULL) return;
    while ((got = fread(chunk, 1, sizeof chunk, trace)) > 0) Append(text, chunk, got);
    (void)fclose(trace);
}

/* The bytes of the file MODCOLLECT_PROBE_REPORT names, in hex, as the
   follow-on program finds it when it starts. */
static void AppendReport(struct Text* text) {
    const char* name = getenv("MODCOLLECT_PROBE_REPORT");
    const char digits[] = "0123456789abcdef";
    FILE* report;
    int byte;
    if (name == NULL || *name == '\0') return;
    AppendString(text, "report=");
    report = fopen(name, "rb");
    if (report == NULL) {
        AppendString(text, "(missing)\n");
        return;
    }
    while ((byte = fgetc(report)) != EOF) {
        char pair[2];
        pair[0] = digits[(byte >> 4) & 0xF];
        pair[1] = digits[byte & 0xF];
        Append(text, pair, 2);
    }
    (void)fclose(report);
    AppendString(text, "\n");
}

/* Written aside and renamed at the end, so a record that exists is whole. */
static void WriteRecord(const char* record, const struct Text* text) {
    struct Text temporary = {NULL, 0, 0};
    FILE* out;
    AppendString(&temporary, record);
    AppendString(&temporary, ".tmp");
    out = fopen(temporary.bytes, "wb");
    if (out == NULL) Fail("cannot create the record");
    if (fwrite(text->bytes, 1, text->length, out) != text->length) Fail("cannot write the record");
    if (fclose(out) != 0) Fail("cannot write the record");
#ifdef _WIN32
    (void)remove(record);
#endif
    if (rename(temporary.bytes, record) != 0) Fail("cannot rename the record");
    free(temporary.bytes);
}

static long NumberFrom(const char* variable, long fallback) {
    const char* value = getenv(variable);
    return value != NULL && *value != '\0' ? strtol(value, NULL, 10) : fallback;
}

int main(int argc, char* argv[]) {
    struct Text text = {NULL, 0, 0};
    const char* record = getenv("MODCOLLECT_PROBE_RECORD");
    const char* env = getenv("MODCOLLECT_PROBE_ENV");
    long delay = NumberFrom("MODCOLLECT_PROBE_DELAY_MS", 0);
    int i;
#ifndef _WIN32
    struct Text descriptors = {NULL, 0, 0};
    long raised = NumberFrom("MODCOLLECT_PROBE_SIGNAL", 0);
    AppendOpenDescriptors(&descriptors);
#endif

    if (delay > 0) SleepMilliseconds((unsigned long)delay);
#ifdef _WIN32
    if (NumberFrom("MODCOLLECT_PROBE_BROADCAST", 0) != 0) Broadcast();
#endif

    if (record != NULL && *record != '\0') {
        AppendString(&text, "argc=");
        AppendNumber(&text, argc);
        AppendString(&text, "\n");
        for (i = 0; i < argc; ++i) {
            AppendString(&text, "argv[");
            AppendNumber(&text, i);
            AppendString(&text, "]=");
            AppendString(&text, argv[i]);
            AppendString(&text, "\n");
        }
        AppendCwd(&text);
        AppendString(&text, "env=");
        AppendString(&text, env != NULL ? env : "(unset)");
        AppendString(&text, "\n");
#ifndef _WIN32
        Append(&text, descriptors.bytes, descriptors.length);
        AppendWriteSignal(&text, SIGPIPE, "sigpipe");
        AppendWriteSignal(&text, SIGXFSZ, "sigxfsz");
        AppendInterrupts(&text);
        AppendIgnoredSignals(&text);
#endif
        AppendModuleFolder(&text);
        AppendReport(&text);
        AppendTrace(&text);
        WriteRecord(record, &text);
    }
    free(text.bytes);

#ifndef _WIN32
    free(descriptors.bytes);
    if (raised > 0) {
        /* Die by the signal even if the parent left it ignored or blocked. */
        sigset_t only;
        (void)signal((int)raised, SIG_DFL);
        (void)sigemptyset(&only);
        (void)sigaddset(&only, (int)raised);
        (void)sigprocmask(SIG_UNBLOCK, &only, NULL);
        (void)raise((int)raised);
    }
#endif
    return (int)NumberFrom("MODCOLLECT_PROBE_EXIT", 0);
}
