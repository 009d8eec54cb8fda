// The state the POSIX start-up puts the process in before the run begins.
#pragma once

namespace host_posix {

// Opens /dev/null on each of standard input, output and error that is closed,
// so that no file the run opens later can take that number and receive
// messages. Leaves open ones as they are. False if one could not be opened.
bool PrepareStandardStreams();

// A reader of standard output that goes away must not end the run; writes to
// it just fail. Started programs get the default back.
void IgnoreBrokenPipe();

}  // namespace host_posix
