/* A rapi.dll that loads user32.dll in the middle of the walk, as a library
   may load it at any of its calls: at its first read that fills the buffer,
   in the midst of the copy of a module larger than one read. The device
   is the stand-in's, the emulated one, which this library passes every call
   to: it lies in the system folder as emulated_rapi.dll. With
   MODCOLLECT_TEST_SESSION_END_REFUSED set, the library also makes a window
   of its own then, which refuses the end of the session, so that the
   session's end is called off for the whole process. With
   MODCOLLECT_TEST_WINDOW_AT_CONNECT set, it loads user32.dll already when it
   is asked to connect, and leaves a top-level window on the thread that asked,
   whose messages it never takes itself, as a library may. */
#include <windows.h>

typedef HRESULT(WINAPI* InitCall)(void);
typedef BOOL(WINAPI* FindAllFilesCall)(LPCWSTR, DWORD, LPDWORD, LPVOID*);
typedef HRESULT(WINAPI* FreeBufferCall)(LPVOID);
typedef HANDLE(WINAPI* CreateFileCall)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
typedef BOOL(WINAPI* ReadFileCall)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* CloseHandleCall)(HANDLE);

static HMODULE emulated;
static HMODULE user32;
static HANDLE refuser_ready;

static FARPROC Emulated(const char* name) {
    if (emulated == NULL) {
        wchar_t path[MAX_PATH];
        const UINT length = GetSystemDirectoryW(path, MAX_PATH - 32);
        if (length == 0 || length >= MAX_PATH - 32) return NULL;
        lstrcpyW(path + length, L"\\emulated_rapi.dll");
        emulated = LoadLibraryW(path);
        if (emulated == NULL) return NULL;
    }
    return GetProcAddress(emulated, name);
}

typedef LRESULT(WINAPI* DefWindowProcCall)(HWND, UINT, WPARAM, LPARAM);
typedef ATOM(WINAPI* RegisterClassCall)(const WNDCLASSW*);
typedef HWND(WINAPI* CreateWindowCall)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                       HINSTANCE, LPVOID);
typedef BOOL(WINAPI* GetMessageCall)(LPMSG, HWND, UINT, UINT);
typedef LRESULT(WINAPI* DispatchMessageCall)(const MSG*);

static DefWindowProcCall default_window_procedure;

static LRESULT CALLBACK Refuse(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_QUERYENDSESSION) return FALSE;
    return default_window_procedure(window, message, wparam, lparam);
}

/* The refusing window, on a thread of its own that takes its messages. */
static DWORD WINAPI HoldTheSession(LPVOID parameter) {
    RegisterClassCall register_class =
        (RegisterClassCall)(void (*)(void))GetProcAddress(user32, "RegisterClassW");
    CreateWindowCall create_window =
        (CreateWindowCall)(void (*)(void))GetProcAddress(user32, "CreateWindowExW");
    GetMessageCall get_message = (GetMessageCall)(void (*)(void))GetProcAddress(user32, "GetMessageW");
    DispatchMessageCall dispatch_message =
        (DispatchMessageCall)(void (*)(void))GetProcAddress(user32, "DispatchMessageW");
    WNDCLASSW window_class;
    HWND window = NULL;
    MSG message;
    (void)parameter;
    default_window_procedure = (DefWindowProcCall)(void (*)(void))GetProcAddress(user32, "DefWindowProcW");
    ZeroMemory(&window_class, sizeof window_class);
    window_class.lpfnWndProc = Refuse;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"rapi session holder";
    if (default_window_procedure != NULL && register_class != NULL && create_window != NULL &&
        register_class(&window_class) != 0)
        window = create_window(0, window_class.lpszClassName, window_class.lpszClassName, WS_OVERLAPPED, 0, 0,
                               0, 0, NULL, NULL, window_class.hInstance, NULL);
    (void)SetEvent(refuser_ready);
    if (window == NULL || get_message == NULL || dispatch_message == NULL) return 1;
    while (get_message(&message, NULL, 0, 0) > 0) (void)dispatch_message(&message);
    return 0;
}

static LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return default_window_procedure(window, message, wparam, lparam);
}

/* A hidden top-level window on the calling thread, which a broadcast reaches;
   its messages are taken only where that thread takes them. */
static void LeaveAWindowOnThisThread(void) {
    static int left;
    RegisterClassCall register_class;
    CreateWindowCall create_window;
    WNDCLASSW window_class;
    if (left || GetEnvironmentVariableW(L"MODCOLLECT_TEST_WINDOW_AT_CONNECT", NULL, 0) == 0) return;
    left = 1;
    if (user32 == NULL) user32 = LoadLibraryW(L"user32.dll");
    if (user32 == NULL) return;
    register_class = (RegisterClassCall)(void (*)(void))GetProcAddress(user32, "RegisterClassW");
    create_window = (CreateWindowCall)(void (*)(void))GetProcAddress(user32, "CreateWindowExW");
    default_window_procedure = (DefWindowProcCall)(void (*)(void))GetProcAddress(user32, "DefWindowProcW");
    if (register_class == NULL || create_window == NULL || default_window_procedure == NULL) return;
    ZeroMemory(&window_class, sizeof window_class);
    window_class.lpfnWndProc = Plain;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"rapi connection window";
    if (register_class(&window_class) == 0) return;
    (void)create_window(0, window_class.lpszClassName, window_class.lpszClassName, WS_OVERLAPPED, 0, 0, 0, 0,
                        NULL, NULL, window_class.hInstance, NULL);
}

static void LoadUser32(void) {
    if (user32 != NULL) return;
    user32 = LoadLibraryW(L"user32.dll");
    if (user32 == NULL || GetEnvironmentVariableW(L"MODCOLLECT_TEST_SESSION_END_REFUSED", NULL, 0) == 0)
        return;
    refuser_ready = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (refuser_ready == NULL || CreateThread(NULL, 0, HoldTheSession, NULL, 0, NULL) == NULL) return;
    (void)WaitForSingleObject(refuser_ready, INFINITE);
}

HRESULT WINAPI CeRapiInit(void) {
    InitCall call = (InitCall)(void (*)(void))Emulated("CeRapiInit");
    LeaveAWindowOnThisThread();
    return call != NULL ? call() : E_FAIL;
}

typedef struct {
    DWORD cbSize;
    HANDLE heRapiInit;
    HRESULT hrRapiInit;
} RAPIINIT;
typedef HRESULT(WINAPI* InitExCall)(RAPIINIT*);

HRESULT WINAPI CeRapiInitEx(RAPIINIT* init) {
    InitExCall call = (InitExCall)(void (*)(void))Emulated("CeRapiInitEx");
    LeaveAWindowOnThisThread();
    return call != NULL ? call(init) : E_FAIL;
}

HRESULT WINAPI CeRapiUninit(void) {
    InitCall call = (InitCall)(void (*)(void))Emulated("CeRapiUninit");
    return call != NULL ? call() : E_FAIL;
}

BOOL WINAPI CeFindAllFiles(LPCWSTR path, DWORD flags, LPDWORD count, LPVOID* found) {
    FindAllFilesCall call = (FindAllFilesCall)(void (*)(void))Emulated("CeFindAllFiles");
    return call != NULL ? call(path, flags, count, found) : FALSE;
}

HRESULT WINAPI CeRapiFreeBuffer(LPVOID buffer) {
    FreeBufferCall call = (FreeBufferCall)(void (*)(void))Emulated("CeRapiFreeBuffer");
    return call != NULL ? call(buffer) : E_FAIL;
}

HANDLE WINAPI CeCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD attributes, HANDLE model) {
    CreateFileCall call = (CreateFileCall)(void (*)(void))Emulated("CeCreateFile");
    return call != NULL ? call(name, access, share, security, disposition, attributes, model)
                        : INVALID_HANDLE_VALUE;
}

BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD wanted, LPDWORD read, LPOVERLAPPED overlapped) {
    ReadFileCall call = (ReadFileCall)(void (*)(void))Emulated("CeReadFile");
    const BOOL answered = call != NULL ? call(file, buffer, wanted, read, overlapped) : FALSE;
    if (answered && read != NULL && *read == wanted && wanted > 0) LoadUser32();
    return answered;
}

BOOL WINAPI CeCloseHandle(HANDLE object) {
    CloseHandleCall call = (CloseHandleCall)(void (*)(void))Emulated("CeCloseHandle");
    return call != NULL ? call(object) : FALSE;
}
