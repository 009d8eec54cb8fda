// The POSIX clean-up of an ending signal, each case in a child process of its
// own, since the signal ends it: the named host file is removed and the
// process still ends by that very signal; a signal that the caller ignored
// stays ignored; the signals of a fault keep what they had.
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/interruption_hold.h"
#include "tests/support/interrupted_file.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::InChild;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::WritingNamedFile;

struct Signal {
    const char* name;
    int number;
};

const Signal kEnding[] = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},
                          {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
                          {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
                          {"SIGXCPU", SIGXCPU}};

const Signal kFault[] = {{"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS}, {"SIGILL", SIGILL}, {"SIGFPE", SIGFPE}};

// The signal as a shell starts a program: at its default and not blocked;
// and no core file from the signals whose default leaves one.
void AsAShellStartsIt(int signal) {
    const struct rlimit no_core = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    (void)::signal(signal, SIG_DFL);
    sigset_t only;
    (void)sigemptyset(&only);
    (void)sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Each case runs the tool's clean-up in a child, in a working folder with mods.d.
class EndingSignal : public testing::Test {
protected:
    EndingSignal() : cwd_(dir_.Path()) { (void)fs::create_directory(dir_.Path() / "mods.d"); }

    TempDir dir_;
    ScopedCwd cwd_;
};

const char16_t kPartial[] = u"mods.d\\partial.mod";

TEST_F(EndingSignal, RemovesTheNamedFileAndStillEndsTheProcessByItself) {
    for (const Signal& ending : kEnding) {
        SCOPED_TRACE(ending.name);
        const int ended = InChild([&] {
            AsAShellStartsIt(ending.number);
            InstallInterruptionCleanup();
            if (WritingNamedFile(kPartial) == INVALID_HANDLE_VALUE) return 2;
            (void)raise(ending.number);
            return 3;  // the signal did not end the process
        });
        EXPECT_EQ(ended, 1000 + ending.number);
        EXPECT_FALSE(fs::exists(dir_.Path() / "mods.d" / "partial.mod"));
    }
}

// Another file put in the named file's place, or a link, is not the tool's:
// the ending removes nothing then, and still ends the process.
TEST_F(EndingSignal, AnotherFileInTheNamedFilesPlaceStays) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        std::error_code ignored;
        fs::remove(dir_.Path() / "mods.d" / "partial.mod", ignored);
        const int ended = InChild([&] {
            AsAShellStartsIt(SIGTERM);
            InstallInterruptionCleanup();
            if (WritingNamedFile(kPartial) == INVALID_HANDLE_VALUE) return 2;
            const fs::path mods = dir_.Path() / "mods.d";
            fs::rename(mods / "partial.mod", mods / "written.mod");
            if (link)
                fs::create_symlink("written.mod", mods / "partial.mod");
            else
                testing_support::WriteFileBytes(mods / "partial.mod", "another");
            (void)raise(SIGTERM);
            return 3;
        });
        EXPECT_EQ(ended, 1000 + SIGTERM);
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir_.Path() / "mods.d" / "partial.mod")));
        EXPECT_EQ(ReadFileBytes(dir_.Path() / "mods.d" / "written.mod"), "part");
        fs::remove(dir_.Path() / "mods.d" / "written.mod");
    }
}

// nohup, or a shell's background job: the caller chose that the signal does
// not end the run, and it does not, mid-copy or anywhere else.
TEST_F(EndingSignal, OneIgnoredWhenTheToolStartsStaysIgnored) {
    for (const Signal& ending : kEnding) {
        SCOPED_TRACE(ending.name);
        const int ended = InChild([&] {
            (void)signal(ending.number, SIG_IGN);
            InstallInterruptionCleanup();
            if (WritingNamedFile(kPartial) == INVALID_HANDLE_VALUE) return 2;
            (void)raise(ending.number);
            return 0;
        });
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(ReadFileBytes(dir_.Path() / "mods.d" / "partial.mod"), "part");
    }
}

// A parent may block a signal and leave it pending: the tool's hold and
// release give back the very mask it was started with, so the signal neither
// ends the run at the first release nor is let through at all.
TEST_F(EndingSignal, OneBlockedAndPendingWhenTheToolStartsStaysBlocked) {
    for (const Signal& ending : kEnding) {
        SCOPED_TRACE(ending.name);
        const int ended = InChild([&] {
            AsAShellStartsIt(ending.number);
            sigset_t only;
            (void)sigemptyset(&only);
            (void)sigaddset(&only, ending.number);
            (void)sigprocmask(SIG_BLOCK, &only, nullptr);
            (void)raise(ending.number);
            InstallInterruptionCleanup();
            if (WritingNamedFile(kPartial) == INVALID_HANDLE_VALUE) return 2;
            ReleaseInterruptions();
            HoldInterruptions();
            KeepOnInterruption();
            ReleaseInterruptions();
            sigset_t blocked;
            sigset_t pending;
            (void)sigprocmask(SIG_BLOCK, nullptr, &blocked);
            (void)sigpending(&pending);
            if (sigismember(&blocked, ending.number) != 1) return 4;
            if (sigismember(&pending, ending.number) != 1) return 5;
            // Every other ending signal is as the start had it: not blocked.
            for (const Signal& other : kEnding)
                if (other.number != ending.number && sigismember(&blocked, other.number) == 1) return 6;
            return 0;
        });
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(ReadFileBytes(dir_.Path() / "mods.d" / "partial.mod"), "part");
    }
}

// A signal that comes inside the hold waits, pending, and the run knows that
// an interruption has begun, as the held start asks before it lets the
// follow-on program go; the release ends the process by the signal. One that
// the parent blocked, pending as well, is none.
TEST_F(EndingSignal, OneThatComesInsideTheHoldHasBegun) {
    for (const bool blocked_by_parent : {false, true}) {
        SCOPED_TRACE(blocked_by_parent ? "blocked by the parent" : "as a shell starts the tool");
        const int ended = InChild([&] {
            AsAShellStartsIt(SIGTERM);
            if (blocked_by_parent) {
                sigset_t only;
                (void)sigemptyset(&only);
                (void)sigaddset(&only, SIGTERM);
                (void)sigprocmask(SIG_BLOCK, &only, nullptr);
            }
            InstallInterruptionCleanup();
            HoldInterruptions();
            (void)raise(SIGTERM);
            if (InterruptionHasBegun() != !blocked_by_parent) return 2;
            ReleaseInterruptions();
            return 0;
        });
        EXPECT_EQ(ended, blocked_by_parent ? 0 : 1000 + SIGTERM);
    }
}

// A fault in the tool itself is not an ending from outside: whatever the
// process had for it (its default, or a sanitizer's handler) stays.
TEST_F(EndingSignal, TheSignalsOfAFaultKeepWhatTheyHad) {
    const int ended = InChild([] {
        struct sigaction before[std::size(kFault)] = {};
        for (std::size_t i = 0; i < std::size(kFault); ++i)
            (void)sigaction(kFault[i].number, nullptr, &before[i]);
        InstallInterruptionCleanup();
        for (std::size_t i = 0; i < std::size(kFault); ++i) {
            struct sigaction after = {};
            (void)sigaction(kFault[i].number, nullptr, &after);
            if (after.sa_handler != before[i].sa_handler || after.sa_flags != before[i].sa_flags)
                return 10 + static_cast<int>(i);
        }
        return 0;
    });
    EXPECT_EQ(ended, 0);
}

// The longest host path there is, 259 units, all but its separators taking
// three bytes of UTF-8: named whole, and so removed. Linux takes at most 255
// bytes a name, so it lies three folders deep.
TEST_F(EndingSignal, TheLongestNonAsciiHostPathIsNamedWhole) {
    const std::u16string folder(85, u'\u6a21');
    const std::u16string path = folder + u'\\' + folder + u'\\' + folder + u'\\' + u"\u4ef6";
    ASSERT_EQ(path.size(), MAX_PATH - 1u);
    const fs::path inner = fs::path(folder) / folder / folder;
    (void)fs::create_directories(dir_.Path() / inner);
    const int ended = InChild([&] {
        AsAShellStartsIt(SIGTERM);
        InstallInterruptionCleanup();
        if (WritingNamedFile(path.c_str()) == INVALID_HANDLE_VALUE) return 2;
        (void)raise(SIGTERM);
        return 3;
    });
    EXPECT_EQ(ended, 1000 + SIGTERM);
    EXPECT_TRUE(fs::is_empty(dir_.Path() / inner));
}

}  // namespace
