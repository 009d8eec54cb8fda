#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/emulated/image_file.h"
#include "host/posix/eintr.h"

namespace emulated {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

HostFileRead Failed() {
    return {HostFileRead::Outcome::Failed, std::strerror(errno)};
}

HostFileRead ReadOpened(int fd, std::uint64_t most, std::string& text) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return Failed();
    if (!S_ISREG(info.st_mode)) return {HostFileRead::Outcome::Irregular, KindOf(info.st_mode)};
    if (static_cast<std::uint64_t>(info.st_size) > most) return {HostFileRead::Outcome::TooLarge, {}};
    return AppendChunks(most, text, [fd](char* chunk, std::size_t size, std::size_t& got, std::string& why) {
        const ssize_t read_now = host_posix::RetryOnEintr([&] { return read(fd, chunk, size); });
        if (read_now < 0) {
            why = std::strerror(errno);
            return false;
        }
        got = static_cast<std::size_t>(read_now);
        return true;
    });
}

}  // namespace

// The open does not wait, so that what opened can be looked at first.
HostFileRead ReadRegularHostFile(const std::filesystem::path& where, std::uint64_t most, std::string& text) {
    const int fd = host_posix::RetryOnEintr(
        [&] { return open(where.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) return Failed();
    HostFileRead read = ReadOpened(fd, most, text);
    (void)close(fd);
    return read;
}

}  // namespace emulated
