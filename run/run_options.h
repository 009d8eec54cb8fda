// What the command line asks of a run. It is read whole before anything is
// done, so that a command line that cannot be followed does nothing at all.
#pragma once

#include "host/host.h"

struct RunOptions {
    // Whether any option was given: the run then ends with the statuses of
    // run/run_sequence.h; a run without one always ends with 0.
    bool given = false;
    bool helpAsked = false;
    bool versionAsked = false;
    // The FILE of --report, or nullptr without it.
    const WCHAR* reportPath = nullptr;
    // --connect-timeout: the connection is given up after so long.
    bool connectionTimed = false;
    DWORD connectionMilliseconds = 0;
    // False with --no-follow-on.
    bool followOn = true;
};

// Reads every argument. An argument that begins with "--" must be one of the
// tool's options; "-h" and "/?" ask for the usage text, as "--help" does;
// every other argument is left as it is. An option that takes a value takes
// it after "=" in the same argument, or from the next argument, unless that
// one begins with "--" (a value of that kind is given after "="). False,
// with one line on standard error that names what cannot be followed, for an
// unknown option, an option given twice, a value missing or not of the
// option's kind, a value given to an option that takes none, and an empty
// report file name.
bool ReadRunOptions(int argc, HOST_ARGCHAR* argv[], RunOptions& options);

// The usage text and the version line, on standard output.
void PrintUsage();
void PrintVersion();
