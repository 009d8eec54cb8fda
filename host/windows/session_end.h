// Which endings of a session are the run's own. The system sends a logoff
// event (CTRL_LOGOFF_EVENT) to every console process when any user logs off,
// and does not say whose logoff it is; a service's process is not ended by
// it, and its default handler lets it pass. Only a process of a user's
// interactive session, which that user's logoff ends, takes it as its own
// end. A shutdown ends every process, the run too.
#pragma once

#include <windows.h>

// Where the process runs, as far as a logoff concerns it. What cannot be
// learnt counts as a user's interactive session, whose logoff ends the run.
struct RunPlace {
    // On the interactive window station, WinSta0, of its session; any other
    // station belongs to a logon session that no user's logoff ends.
    bool interactive_station = true;
    // In the session of the services, which no user logs on to.
    bool services_session = false;
};

// Whether the console event ends the run, at that place: Ctrl+C, Ctrl+Break,
// a closed console and a shutdown always do, a logoff only in a user's
// interactive session, and no other event.
bool EndsTheRun(DWORD event, const RunPlace& place);

// Whether the session is the services': session 0 from Windows Vista on,
// where only the services and the system run; on Windows XP session 0 is
// also the console user's, and there it is the services' only for a process
// that runs in the logon session of a service's account (LocalSystem,
// LocalService, NetworkService), as an interactive service's process does.
bool IsServicesSession(DWORD session, bool vista_or_later, bool service_account);

// The console event that the session's end (WM_ENDSESSION, with its lParam)
// stands for: a logoff where ENDSESSION_LOGOFF is set, else a shutdown (a
// restart and the Restart Manager's closing of the program among them).
DWORD ConsoleEventOfSessionEnd(LPARAM lparam);

// The process's place, learnt from the system: its window station's name
// (from user32.dll, loaded from the system folder where the process does not
// have it already), its session and, for session 0 of Windows XP, its logon
// session (from advapi32.dll, likewise).
RunPlace PlaceOfThisRun();
