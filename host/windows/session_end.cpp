#include "host/windows/session_end.h"

#include <algorithm>

#include "host/windows/system_library.h"

namespace {

// The logon sessions of the service accounts, whose window stations are
// named after them (Service-0x0-3e7$ for LocalSystem).
constexpr DWORD kServiceLogonSessions[] = {0x3e7, 0x3e5, 0x3e4};

// The interactive window station's name, which the system always gives it;
// compared without letter case, as Microsoft spells it both ways.
bool IsInteractiveStationName(const wchar_t* name) {
    const wchar_t kInteractive[] = L"winsta0";
    for (unsigned i = 0;; ++i) {
        wchar_t unit = name[i];
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
        if (unit != kInteractive[i]) return false;
        if (unit == 0) return true;
    }
}

// Whether the process is known to be on a window station other than the
// interactive one. Both calls are user32.dll's; a station that cannot be
// named counts as the interactive one.
bool OnAnotherStation() {
    decltype(&GetProcessWindowStation) get_station = nullptr;
    decltype(&GetUserObjectInformationW) get_information = nullptr;
    if (!FindLibraryCalls(L"user32.dll", LibraryCall{"GetProcessWindowStation", get_station},
                          LibraryCall{"GetUserObjectInformationW", get_information}))
        return false;
    // Not to be closed: the process's own.
    HWINSTA station = get_station();
    if (station == nullptr) return false;
    wchar_t name[MAX_PATH] = {};
    DWORD needed = 0;
    if (!get_information(station, UOI_NAME, name, sizeof name - sizeof name[0], &needed)) return false;
    return !IsInteractiveStationName(name);
}

// Its session, through kernel32.dll's export, which Microsoft documents from
// Vista on and XP's kernel32.dll has as well.
bool SessionOfThisProcess(DWORD& session) {
    decltype(&ProcessIdToSessionId) session_of = nullptr;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr || !host_windows::FindEntryPoint(kernel32, "ProcessIdToSessionId", session_of))
        return false;
    return session_of(GetCurrentProcessId(), &session) != FALSE;
}

bool VistaOrLater() {
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) != FALSE && version.dwMajorVersion >= 6;
}

// Whether the process runs in the logon session of a service's account, from
// its token, through advapi32.dll.
bool InAServiceAccountsLogon() {
    decltype(&OpenProcessToken) open_token = nullptr;
    decltype(&GetTokenInformation) get_information = nullptr;
    if (!FindLibraryCalls(L"advapi32.dll", LibraryCall{"OpenProcessToken", open_token},
                          LibraryCall{"GetTokenInformation", get_information}))
        return false;
    HANDLE token = nullptr;
    if (!open_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_STATISTICS statistics = {};
    DWORD size = 0;
    const bool known =
        get_information(token, TokenStatistics, &statistics, sizeof statistics, &size) != FALSE;
    (void)CloseHandle(token);
    if (!known || statistics.AuthenticationId.HighPart != 0) return false;
    return std::ranges::any_of(kServiceLogonSessions, [&statistics](DWORD logon) {
        return statistics.AuthenticationId.LowPart == logon;
    });
}

}  // namespace

bool EndsTheRun(DWORD event, const RunPlace& place) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return true;
        case CTRL_LOGOFF_EVENT:
            return place.interactive_station && !place.services_session;
        default:
            return false;
    }
}

bool IsServicesSession(DWORD session, bool vista_or_later, bool service_account) {
    return session == 0 && (vista_or_later || service_account);
}

DWORD ConsoleEventOfSessionEnd(LPARAM lparam) {
    // A bit mask: ENDSESSION_CRITICAL or ENDSESSION_CLOSEAPP may come with it.
    return (static_cast<DWORD>(lparam) & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT;
}

RunPlace PlaceOfThisRun() {
    RunPlace place;
    place.interactive_station = !OnAnotherStation();
    DWORD session = 0;
    if (SessionOfThisProcess(session)) {
        // The token is looked at only where the session alone does not tell.
        const bool vista_or_later = VistaOrLater();
        const bool service_account = session == 0 && !vista_or_later && InAServiceAccountsLogon();
        place.services_session = IsServicesSession(session, vista_or_later, service_account);
    }
    return place;
}
