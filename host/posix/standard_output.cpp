#include "host/host.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

void WriteStandardOutput(const char* bytes, DWORD count) {
    while (count > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<DWORD>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        // A standard output left non-blocking by whoever shares it: wait for
        // room rather than drop the message.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        // Anything else (a reader that went away, a full disk) ends the
        // message; the run itself goes on.
        return;
    }
}
