#include "host/posix/start_up.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/eintr.h"
#include "host/posix/text.h"

namespace host_posix {
namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

bool PrepareStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (IsOpen(fd)) continue;
        // Inherited by the follow-on program too, so no O_CLOEXEC.
        const int opened = RetryOnEintr([] { return open("/dev/null", O_RDWR); });
        if (opened < 0) return false;
        // The lower numbers are open by now, so open gave fd itself unless
        // something else runs beside the start-up.
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            (void)close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

WideArguments::WideArguments(char* const* texts) {
    for (char* const* text = texts; text != nullptr && *text != nullptr; ++text)
        texts_.push_back(WideOfBytes(*text));
    for (std::u16string& text : texts_) table_.push_back(text.data());
    table_.push_back(nullptr);
}

void IgnoreWriteSignals() {
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
}

}  // namespace host_posix
