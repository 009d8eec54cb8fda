// The Windows entry: wmain, so the start-up hands over wide arguments, which
// the run ignores.
#include "run/run_sequence.h"

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]) {
    InstallInterruptionCleanup();
    return RunSequence(argc, argv, envp);
}
