// The POSIX start-up, each case that changes the standard streams or signal
// dispositions of the process in a child process of its own; and the
// arguments as the run reads them.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/posix/start_up.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::InChild;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::TempDir;

bool SameFile(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

struct ClosedStreams {
    const char* what;
    bool closed[3];
};

const ClosedStreams kClosedStreams[] = {
    {"none", {false, false, false}},           {"output", {false, true, false}},
    {"input", {true, false, false}},           {"error", {false, false, true}},
    {"output_and_error", {false, true, true}}, {"all", {true, true, true}},
};

class StandardStreams : public testing::TestWithParam<ClosedStreams> {
protected:
    StandardStreams() : cwd_(dir_.Path()) { (void)fs::create_directory(dir_.Path() / "mods.d"); }

    TempDir dir_;
    ScopedCwd cwd_;
};

// The file the run creates next must not become standard output: the message
// printed after it would land in the module file.
TEST_P(StandardStreams, ClosedOnesAreOpenedOnDevNullBeforeTheRunOpensFiles) {
    const ClosedStreams& streams = GetParam();
    const int result = InChild([&] {
        struct stat null_device {};
        struct stat before[3] = {};
        if (stat("/dev/null", &null_device) != 0) return 2;
        for (int fd = 0; fd < 3; ++fd) {
            if (streams.closed[fd])
                (void)close(fd);
            else if (fstat(fd, &before[fd]) != 0)
                return 3;  // the runner left it closed: nothing to compare
        }
        if (!host_posix::PrepareStandardStreams()) return 4;
        for (int fd = 0; fd < 3; ++fd) {
            struct stat now {};
            if (fstat(fd, &now) != 0) return 10 + fd;
            if (!SameFile(now, streams.closed[fd] ? null_device : before[fd])) return 20 + fd;
        }
        // The follow-on program inherits the stand-ins: each reads as empty
        // and takes what is written to it, whichever stream it stands for.
        for (int fd = 0; fd < 3; ++fd) {
            char byte = 0;
            if (streams.closed[fd] && (read(fd, &byte, 1) != 0 || write(fd, "x", 1) != 1)) return 30 + fd;
        }
        HANDLE file = CreateFileW(u"mods.d\\a.cfg", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 5;
        DWORD written = 0;
        if (!WriteFile(file, "data", 4, &written, nullptr)) return 6;
        if (streams.closed[1]) PrintNarrow("message\n");
        if (!CloseHandle(file)) return 7;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFileBytes(dir_.Path() / "mods.d" / "a.cfg"), "data");
}

INSTANTIATE_TEST_SUITE_P(StartUp, StandardStreams, testing::ValuesIn(kClosedStreams),
                         [](const testing::TestParamInfo<ClosedStreams>& info) { return info.param.what; });

// A stand-in that cannot be opened (no descriptor left to give) fails the
// start-up at once; it is not tried again and again.
TEST(StartUp, AStandInThatCannotBeOpenedFails) {
    const int result = InChild([] {
        (void)close(STDIN_FILENO);
        const struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 2;
        return host_posix::PrepareStandardStreams() ? 3 : 0;
    });
    EXPECT_EQ(result, 0);
}

// A reader of standard output that has gone: the message is lost, the run
// goes on.
TEST(StartUp, AVanishedReaderOfStandardOutputEndsNothing) {
    const int result = InChild([] {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) != STDOUT_FILENO) return 2;
        (void)close(ends[0]);
        (void)close(ends[1]);
        host_posix::IgnoreWriteSignals();
        PrintNarrow("starting Trelvane,exe\n\n");
        PrintWide(u"Failed\n");
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// Each argument as UTF-16: UTF-8 as its characters; any other bytes keep
// their place, a byte below 0x80 as itself and one above as a lone surrogate,
// which names no file here, so that a report path that is not UTF-8 is never
// written under another name.
TEST(StartUp, ArgumentsAreTheirUtf8OrKeepTheirBytesApart) {
    const struct {
        const char* what;
        std::string bytes;
        std::u16string units;
    } table[] = {
        {"ASCII", "--report", u"--report"},
        {"UTF-8 of each length", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80",
         u"\x7F\u0080\u07FF\u0800\U00010000"},
        {"a byte that begins no character", "r\x80.txt", u"r\xDC80.txt"},
        {"the bytes around 0x80 where the text is no UTF-8", "\x7F\x80\xFF", u"\x7F\xDC80\xDCFF"},
        {"a sequence cut short", "a\xC3", u"a\xDCC3"},
        {"an overlong form", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"nothing", "", u""},
    };
    std::vector<char*> texts;
    for (const auto& row : table) texts.push_back(const_cast<char*>(row.bytes.c_str()));
    texts.push_back(nullptr);
    host_posix::WideArguments arguments(texts.data());
    WCHAR** wide = arguments.Table();
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].what);
        ASSERT_NE(wide[i], nullptr);
        EXPECT_EQ(std::u16string(wide[i]), table[i].units);
    }
    EXPECT_EQ(wide[std::size(table)], nullptr);
}

}  // namespace
