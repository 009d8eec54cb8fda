#include "host/host.h"

namespace {

// Written with WriteFile on the standard handle, beside the C runtime: no
// text-mode translation can turn the tool's own CR LF into CR CR LF, no code
// page touches a byte, and nothing waits in a buffer.
void WriteAll(DWORD standard_handle, const char* bytes, DWORD count) {
    HANDLE output = GetStdHandle(standard_handle);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(output, bytes, count, &written, nullptr) || written == 0) return;
        bytes += written;
        count -= written;
    }
}

}  // namespace

void WriteStandardOutput(const char* bytes, DWORD count) {
    WriteAll(STD_OUTPUT_HANDLE, bytes, count);
}

void WriteStandardError(const char* bytes, DWORD count) {
    WriteAll(STD_ERROR_HANDLE, bytes, count);
}
