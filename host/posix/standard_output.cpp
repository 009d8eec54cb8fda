#include "host/host.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/eintr.h"

namespace {

void WriteAll(int fd, const char* bytes, DWORD count) {
    while (count > 0) {
        const ssize_t written = host_posix::RetryOnEintr([&] { return write(fd, bytes, count); });
        if (written > 0) {
            bytes += written;
            count -= static_cast<DWORD>(written);
            continue;
        }
        // A stream left non-blocking by whoever shares it: wait for room
        // rather than drop the message.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (host_posix::RetryOnEintr([&] { return poll(&ready, 1, -1); }) >= 0) continue;
        }
        // Anything else (a reader that went away, a full disk) ends the
        // message; the run itself goes on.
        return;
    }
}

}  // namespace

void WriteStandardOutput(const char* bytes, DWORD count) {
    WriteAll(STDOUT_FILENO, bytes, count);
}

void WriteStandardError(const char* bytes, DWORD count) {
    WriteAll(STDERR_FILENO, bytes, count);
}
