// The host file as an interruption finds it in mid-copy, for the tests of the
// clean-up on every host: header only, since the Windows test program shares
// nothing else of the support code.
#pragma once

#include "collect/host_file.h"
#include "host/host.h"

namespace testing_support {

// Opened and named as the transfer does it, and left open with a part of a
// module written; INVALID_HANDLE_VALUE if it did not open.
inline HANDLE WritingNamedFile(const WCHAR* path) {
    HostFile file;
    file.path = path;
    if (OpenHostFile(file) != HOST_FILE_OPENED) return INVALID_HANDLE_VALUE;
    const char part[] = "part";
    DWORD written = 0;
    (void)WriteFile(file.handle, part, sizeof part - 1, &written, nullptr);
    return file.handle;
}

}  // namespace testing_support
