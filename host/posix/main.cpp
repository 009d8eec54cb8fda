// The POSIX start-up: make the process safe to run in, then hand over.
#include <cstdlib>

#include "host/posix/start_up.h"
#include "run/run_sequence.h"

int main(int argc, char* argv[], char* envp[]) {
    // Before anything opens a file: with no standard stream to stand in for,
    // the messages could land in a module file, so the tool does not run.
    if (!host_posix::PrepareStandardStreams()) return EXIT_FAILURE;
    host_posix::IgnoreWriteSignals();
    InstallInterruptionCleanup();
    host_posix::WideArguments arguments(argv);
    host_posix::WideArguments environment(envp);
    return RunSequence(argc, arguments.Table(), environment.Table());
}
