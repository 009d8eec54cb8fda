// The state the POSIX start-up puts the process in before the run begins.
#pragma once

#include <string>
#include <vector>

#include "host/posix/win32.h"

namespace host_posix {

// Opens /dev/null on each of standard input, output and error that is closed,
// so that no file the run opens later can take that number and receive
// messages. Leaves open ones as they are. False if one could not be opened.
bool PrepareStandardStreams();

// A write to a pipe whose reader has gone (SIGPIPE) or past the file size
// limit (SIGXFSZ, `ulimit -f`) would end the run by a signal, in the middle of
// a module and with no message. Ignored, each is a write that fails (EPIPE,
// EFBIG): a message lost, or a module reported and removed, and the run goes
// on. Started programs get the defaults back.
void IgnoreWriteSignals();

// The C library's arguments (or environment) as the UTF-16 texts the run
// reads, as on Windows, each zero-terminated, and the table of them that
// ends in nullptr. Bytes that are not UTF-8 keep their place as the lone
// surrogates U+DC80 to U+DCFF, which name no file on this host.
class WideArguments {
public:
    explicit WideArguments(char* const* texts);
    WideArguments(const WideArguments&) = delete;
    WideArguments& operator=(const WideArguments&) = delete;

    WCHAR** Table() { return table_.data(); }

private:
    std::vector<std::u16string> texts_;
    std::vector<WCHAR*> table_;
};

}  // namespace host_posix
