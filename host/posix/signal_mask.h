// The signal mask the tool was started with. A parent may block signals, an
// ending one among them, and may leave one pending: the tool keeps it blocked
// for its whole run and starts the follow-on program with that same mask, as
// it keeps an ignored signal ignored.
#pragma once

#include <signal.h>

namespace host_posix {

// As InstallInterruptionCleanup found it; empty before that.
sigset_t StartSignalMask();

}  // namespace host_posix
