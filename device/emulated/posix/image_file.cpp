#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/emulated/image_file.h"

namespace emulated {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

// The open does not wait, so that what opened can be looked at first.
std::optional<std::string> ReadImageFile(const std::filesystem::path& where, const std::string& name,
                                         std::string& text) {
    int fd;
    do {
        fd = open(where.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return "cannot read the image " + name + ": " + std::strerror(errno);
    std::optional<std::string> refusal;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        refusal = "cannot read the image " + name + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = name + " is " + KindOf(info.st_mode) + ", so it is not read as an image";
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxImageBytes) {
        refusal = TooLarge(name);
    } else {
        // A file that grows meanwhile is held to the same limit.
        char chunk[65536];
        while (!refusal) {
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                refusal = "cannot read the image " + name + ": " + std::strerror(errno);
            else if (got == 0)
                break;
            else if (text.size() + static_cast<std::size_t>(got) > kMaxImageBytes)
                refusal = TooLarge(name);
            else
                text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    (void)close(fd);
    return refusal;
}

}  // namespace emulated
