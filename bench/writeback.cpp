// What it would cost the Linux build to see a write-back that fails after the
// close, measured apart from the tool: module files written into a folder as
// the tool writes them (a new file, 4096 bytes a write, closed), and then
//
//   today     nothing more: write-back is left to the system;
//   syncfs    one syncfs of the folder's file system after the last file;
//   checked   that syncfs, then each kept file opened again and given an
//             fdatasync, whose result is the file's own write-back error
//             (an open after the failure still sees it, until one has
//             reported it, while the system keeps the file in memory), then
//             closed;
//   flushed   an fdatasync of each file before its close, for comparison.
//
//     writeback FOLDER [FILES [ROUNDS]]
//
// FILES (default 5,000) of 0 to 64 KiB, drawn from a fixed seed, sized as
// the module files of the benchmark's tree of measure 1. Each round runs every
// way once, the order turned each round; the folder is emptied and its file
// system synced, untimed, before each. Prints the medians.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kMaxSize = std::size_t{64} * 1024;

enum class Way { kToday, kSyncfs, kChecked, kFlushed };
constexpr Way kWays[] = {Way::kToday, Way::kSyncfs, Way::kChecked, Way::kFlushed};

const char* NameOf(Way way) {
    switch (way) {
        case Way::kToday:
            return "today (no flush)";
        case Way::kSyncfs:
            return "+ one syncfs";
        case Way::kChecked:
            return "+ syncfs, each file reopened + fdatasync";
        case Way::kFlushed:
            return "fdatasync of each file before its close";
    }
    return "?";
}

[[noreturn]] void Fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

std::string PathOf(const std::string& folder, std::size_t number) {
    return folder + "/m" + std::to_string(number) + ".mod";
}

void Empty(const std::string& folder, std::size_t files) {
    for (std::size_t number = 0; number < files; ++number) (void)unlink(PathOf(folder, number).c_str());
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) Fail("syncfs " + folder);
    (void)close(fd);
}

struct Times {
    double writing = 0;   // the files written and closed
    double syncing = 0;   // the one syncfs
    double checking = 0;  // the files opened again and given an fdatasync
};

Times Run(Way way, const std::string& folder, const std::vector<std::size_t>& sizes) {
    static const std::vector<char> block(kBlock, 'm');
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    Times times;
    const auto started = Clock::now();
    for (std::size_t number = 0; number < sizes.size(); ++number) {
        const std::string path = PathOf(folder, number);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) Fail("create " + path);
        for (std::size_t offset = 0; offset < sizes[number]; offset += kBlock) {
            const std::size_t count = std::min(kBlock, sizes[number] - offset);
            if (write(fd, block.data(), count) != static_cast<ssize_t>(count)) Fail("write " + path);
        }
        if (way == Way::kFlushed && fdatasync(fd) != 0) Fail("fdatasync " + path);
        if (close(fd) != 0) Fail("close " + path);
    }
    const auto written = Clock::now();
    times.writing = seconds(started, written);
    if (way == Way::kToday || way == Way::kFlushed) return times;

    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0 || syncfs(folder_fd) != 0) Fail("syncfs " + folder);
    (void)close(folder_fd);
    const auto synced = Clock::now();
    times.syncing = seconds(written, synced);
    if (way == Way::kSyncfs) return times;

    for (std::size_t number = 0; number < sizes.size(); ++number) {
        const std::string path = PathOf(folder, number);
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) Fail("open " + path);
        if (fdatasync(fd) != 0) Fail("fdatasync " + path);
        (void)close(fd);
    }
    times.checking = seconds(synced, Clock::now());
    return times;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 4) {
        (void)std::fprintf(stderr, "usage: %s FOLDER [FILES [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000;
    const std::size_t rounds = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5;
    if (files == 0 || rounds == 0) {
        (void)std::fprintf(stderr, "%s: FILES and ROUNDS must be at least 1\n", argv[0]);
        return 2;
    }
    std::mt19937 draw(20240611);
    std::uniform_int_distribution<std::size_t> size_of(0, kMaxSize);
    std::vector<std::size_t> sizes(files);
    std::size_t bytes = 0;
    for (std::size_t& size : sizes) bytes += size = size_of(draw);

    constexpr std::size_t kCount = std::size(kWays);
    std::vector<std::vector<Times>> measured(kCount);
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < kCount; ++turn) {
            const std::size_t way = (round + turn) % kCount;
            Empty(folder, files);
            measured[way].push_back(Run(kWays[way], folder, sizes));
        }
    }
    Empty(folder, files);

    (void)std::printf("%zu files, %.0f MiB, medians of %zu rounds\n\n", files,
                      static_cast<double>(bytes) / (1 << 20), rounds);
    (void)std::printf("| way | in all | a file | written | syncfs | reopened + fdatasync |\n");
    (void)std::printf("|---|---|---|---|---|---|\n");
    double today = 0;
    for (std::size_t way = 0; way < kCount; ++way) {
        std::vector<double> total, writing, syncing, checking;
        for (const Times& times : measured[way]) {
            total.push_back(times.writing + times.syncing + times.checking);
            writing.push_back(times.writing);
            syncing.push_back(times.syncing);
            checking.push_back(times.checking);
        }
        const double in_all = Median(total);
        if (kWays[way] == Way::kToday) today = in_all;
        (void)std::printf("| %s | %.0f ms (%.2f x today) | %.3f ms | %.0f ms | %.0f ms | %.0f ms |\n",
                          NameOf(kWays[way]), in_all * 1000, in_all / today,
                          in_all * 1000 / static_cast<double>(files), Median(writing) * 1000,
                          Median(syncing) * 1000, Median(checking) * 1000);
    }
    return 0;
}
