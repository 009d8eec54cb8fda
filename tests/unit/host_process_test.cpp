// Starting and awaiting the follow-on program, with the probe standing in for
// Trelvane.exe and telling what it was given.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/interruption_hold.h"
#include "host/posix/start_up.h"
#include "tests/support/test_support.h"

#ifndef MODCOLLECT_PROBE_PATH
#error "MODCOLLECT_PROBE_PATH must name the built modcollect_probe"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

fs::path MadeFolder(const fs::path& folder) {
    (void)fs::create_directory(folder);
    return folder;
}

void InstallProbe(const fs::path& as) {
    (void)fs::copy_file(MODCOLLECT_PROBE_PATH, as, fs::copy_options::overwrite_existing);
    fs::permissions(as, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A working directory as a run leaves it: mods.d with two files, and the
// probe's record going to a file beside it.
class FollowOn : public testing::Test {
protected:
    FollowOn()
        : work_(MadeFolder(dir_.Path() / "work")),
          cwd_(work_),
          record_env_("MODCOLLECT_PROBE_RECORD", (dir_.Path() / "record").string()),
          probe_env_("MODCOLLECT_PROBE_ENV", std::nullopt),
          delay_env_("MODCOLLECT_PROBE_DELAY_MS", std::nullopt),
          exit_env_("MODCOLLECT_PROBE_EXIT", std::nullopt),
          signal_env_("MODCOLLECT_PROBE_SIGNAL", std::nullopt),
          trace_env_("MODCOLLECT_DEVICE_TRACE", std::nullopt) {
        // The tool runs with its standard streams open; the test runner may not.
        EXPECT_TRUE(host_posix::PrepareStandardStreams());
        (void)fs::create_directory(work_ / "mods.d");
        WriteFileBytes(work_ / "mods.d" / "b.cfg", "b");
        WriteFileBytes(work_ / "mods.d" / "a.cfg", "a");
    }

    // Held, as every start is, and not yet let go.
    BOOL StartHeld(const char16_t* command_line = u"Trelvane.exe") {
        std::u16string buffer(command_line);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        info_ = PROCESS_INFORMATION{};
        return CreateProcessW(u"Trelvane.exe", buffer.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                              nullptr, nullptr, &startup, &info_);
    }

    // Held, then let go, as the tool starts it. Whether the program runs; one
    // that does not is ended and done with.
    bool StartAndLetGo(const char16_t* command_line = u"Trelvane.exe") {
        if (StartHeld(command_line) != TRUE) return false;
        if (ResumeThread(info_.hThread) == 1) return true;
        EXPECT_EQ(TerminateProcess(info_.hProcess, 1), TRUE);
        WaitAndClose();
        return false;
    }

    void WaitAndClose() {
        EXPECT_EQ(WaitForSingleObject(info_.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(CloseHandle(info_.hProcess), TRUE);
        EXPECT_EQ(CloseHandle(info_.hThread), TRUE);
    }

    std::optional<std::string> Record() const {
        const fs::path record = dir_.Path() / "record";
        if (!fs::exists(record)) return std::nullopt;
        return ReadFileBytes(record);
    }

    TempDir dir_;
    fs::path work_;
    ScopedCwd cwd_;
    ScopedEnv record_env_, probe_env_, delay_env_, exit_env_, signal_env_, trace_env_;
    PROCESS_INFORMATION info_{};
};

// The signals as the tool has them while it starts the follow-on program,
// started as a terminal starts a program but for those its parent left
// ignored: the signals of a failed write ignored, the ending ones caught
// (unless ignored) and held. Every disposition and the mask come back at the
// end of the scope.
class ToolSignals {
public:
    explicit ToolSignals(std::initializer_list<int> ignored_by_parent = {}) {
        (void)sigprocmask(SIG_SETMASK, nullptr, &mask_);
        struct sigaction given = {};
        given.sa_handler = SIG_DFL;
        for (int signal = 1; signal < kSignals; ++signal) {
            (void)sigaction(signal, nullptr, &previous_[signal]);
            (void)sigaction(signal, &given, nullptr);
        }
        given.sa_handler = SIG_IGN;
        for (const int signal : ignored_by_parent) (void)sigaction(signal, &given, nullptr);
        host_posix::IgnoreWriteSignals();
        InstallInterruptionCleanup();
        HoldInterruptions();
    }
    ~ToolSignals() {
        (void)sigprocmask(SIG_SETMASK, &mask_, nullptr);
        for (int signal = 1; signal < kSignals; ++signal)
            (void)sigaction(signal, &previous_[signal], nullptr);
    }
    ToolSignals(const ToolSignals&) = delete;
    ToolSignals& operator=(const ToolSignals&) = delete;

private:
    static constexpr int kSignals = 32;  // the classic ones; the tool touches no real-time signal
    struct sigaction previous_[kSignals] = {};
    sigset_t mask_{};
};

TEST_F(FollowOn, StartsTheProgramOfTheWorkingDirectoryWithWhatTheToolHas) {
    InstallProbe(work_ / "Trelvane.exe");
    ScopedEnv value("MODCOLLECT_PROBE_ENV", "from the tool");
    WriteFileBytes(dir_.Path() / "trace", "CeRapiInit\nCeRapiUninit\n");
    ScopedEnv trace("MODCOLLECT_DEVICE_TRACE", (dir_.Path() / "trace").string());
    ToolSignals as_the_tool_has_them;
    // A descriptor of the tool's that the program must not get.
    const int own = open("/dev/null", O_RDONLY);
    ASSERT_GE(own, 3);
    ASSERT_TRUE(StartAndLetGo());
    (void)close(own);
    EXPECT_NE(info_.hThread, nullptr);
    EXPECT_NE(info_.dwProcessId, 0u);
    WaitAndClose();

    EXPECT_EQ(Record(),
              "argc=1\n"
              "argv[0]=Trelvane.exe\n"
              "cwd=" +
                  fs::canonical(work_).string() +
                  "\n"
                  "env=from the tool\n"
                  "fds=0,1,2\n"
                  "sigpipe=default\n"
                  "sigxfsz=default\n"
                  "interrupts=default\n"
                  "ignored=none\n"
                  "mods.d=a.cfg,b.cfg\n"
                  "trace:\n"
                  "CeRapiInit\nCeRapiUninit\n");
}

// A signal that the tool's parent ignored stays ignored for the program, an
// ending one too: under nohup the program lives through the hang-up as the
// tool does. Only the two signals that the tool ignores for itself are set
// back, whatever the parent left.
TEST_F(FollowOn, WhatTheToolsParentIgnoredStaysIgnored) {
    InstallProbe(work_ / "Trelvane.exe");
    const struct {
        const char* what;
        std::initializer_list<int> ignored;
        const char* interrupts;
        const char* left_ignored;
    } cases[] = {
        {"under nohup", {SIGHUP}, "HUP ignored", "HUP"},
        {"a background job of a shell without job control",
         {SIGINT, SIGQUIT},
         "INT ignored,QUIT ignored",
         "INT,QUIT"},
        {"the write signals and others", {SIGPIPE, SIGXFSZ, SIGTTOU, SIGWINCH}, "default", "TTOU,WINCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)fs::remove(dir_.Path() / "record");
        {
            ToolSignals as_the_tool_has_them(c.ignored);
            ASSERT_TRUE(StartAndLetGo());
            WaitAndClose();
        }
        const std::optional<std::string> record = Record();
        ASSERT_TRUE(record);
        EXPECT_NE(record->find("sigpipe=default\nsigxfsz=default\ninterrupts=" + std::string(c.interrupts) +
                               "\nignored=" + c.left_ignored + "\n"),
                  std::string::npos)
            << *record;
    }
}

// Held, the process has not executed the program (it is still this one), and
// ended so it never does, or let go of unopened, its handles closed, which
// ends it at once; ResumeThread of a process let go already lets nothing go
// again.
TEST_F(FollowOn, AHeldProgramEndedBeforeItIsLetGoNeverRuns) {
    InstallProbe(work_ / "Trelvane.exe");
    ASSERT_EQ(StartHeld(), TRUE);
    const fs::path running = fs::read_symlink("/proc/" + std::to_string(info_.dwProcessId) + "/exe");
    EXPECT_NE(running, fs::canonical(work_ / "Trelvane.exe"));
    EXPECT_EQ(TerminateProcess(info_.hProcess, 1), TRUE);
    WaitAndClose();
    EXPECT_FALSE(Record());

    ASSERT_EQ(StartHeld(), TRUE);
    const auto pid = static_cast<pid_t>(info_.dwProcessId);
    EXPECT_EQ(CloseHandle(info_.hThread), TRUE);
    EXPECT_EQ(CloseHandle(info_.hProcess), TRUE);
    // Bounded: a process that kept a way to its gate would wait there for ever.
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 1000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        (void)kill(pid, SIGKILL);
        (void)waitpid(pid, &status, 0);
    }
    EXPECT_EQ(ended, pid) << "the held process still waits";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
    EXPECT_FALSE(Record());

    ASSERT_TRUE(StartAndLetGo());
    EXPECT_EQ(ResumeThread(info_.hThread), 0u);
    WaitAndClose();
    EXPECT_TRUE(Record());
    EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
    EXPECT_EQ(TerminateProcess(nullptr, 1), FALSE);
}

struct CommandLine {
    const char16_t* text;
    std::vector<std::string> argv;
};

// Blanks alone split the command line; quotes are ordinary characters.
TEST_F(FollowOn, TheCommandLineIsSplitAtBlanks) {
    InstallProbe(work_ / "Trelvane.exe");
    const CommandLine cases[] = {
        {u"Trelvane.exe", {"Trelvane.exe"}},
        {u"  Trelvane.exe\t one  \"two three\"  ", {"Trelvane.exe", "one", "\"two", "three\""}},
        {u"   ", {"Trelvane.exe"}},
        {u"other \u00E9", {"other", "\xC3\xA9"}},
    };
    for (const CommandLine& command : cases) {
        (void)fs::remove(dir_.Path() / "record");
        ASSERT_TRUE(StartAndLetGo(command.text));
        WaitAndClose();
        std::string expected = "argc=" + std::to_string(command.argv.size()) + "\n";
        for (std::size_t i = 0; i < command.argv.size(); ++i)
            expected += "argv[" + std::to_string(i) + "]=" + command.argv[i] + "\n";
        const std::optional<std::string> record = Record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->substr(0, expected.size()), expected);
    }
}

TEST_F(FollowOn, AProgramOnlyOnTheSearchPathIsNotStarted) {
    const fs::path bin = dir_.Path() / "bin";
    (void)fs::create_directory(bin);
    InstallProbe(bin / "Trelvane.exe");
    ScopedEnv path("PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));

    EXPECT_FALSE(StartAndLetGo());
    EXPECT_FALSE(Record());
}

// Held, a program that cannot be executed is known at the resume, which fails.
TEST_F(FollowOn, WhatCannotBeExecutedIsNotStarted) {
    const fs::path program = work_ / "Trelvane.exe";
    InstallProbe(program);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(StartAndLetGo());
    (void)fs::remove(program);
    (void)fs::create_directory(program);
    EXPECT_FALSE(StartAndLetGo());
    (void)fs::remove(program);
    WriteFileBytes(program, "not a program\n");
    fs::permissions(program, fs::perms::owner_all);
    EXPECT_FALSE(StartAndLetGo());
    EXPECT_FALSE(Record());
}

TEST_F(FollowOn, ArgumentsTheToolNeverPassesAreRefused) {
    InstallProbe(work_ / "Trelvane.exe");
    char16_t command[] = u"Trelvane.exe";
    char16_t environment[] = u"A=B\0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    auto* attributes = reinterpret_cast<LPSECURITY_ATTRIBUTES>(&startup);
    PROCESS_INFORMATION info{};
    const DWORD held = CREATE_SUSPENDED;
    // A start that is not held, or held with another flag.
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, held | 0x10, nullptr,
                                nullptr, &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, attributes, nullptr, FALSE, held, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, attributes, FALSE, held, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, TRUE, held, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, held, environment, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, held, nullptr, u".",
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, held, nullptr, nullptr,
                                nullptr, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, held, nullptr, nullptr,
                                &startup, nullptr));
    EXPECT_FALSE(CreateProcessW(u"Trelvane\xD800.exe", command, nullptr, nullptr, FALSE, held, nullptr,
                                nullptr, &startup, &info));
    EXPECT_EQ(info.hProcess, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Record());
}

// Every descriptor the process may open taken, for the scope.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        (void)getrlimit(RLIMIT_NOFILE, &saved_);
        const rlimit few = {64, saved_.rlim_max};
        (void)setrlimit(RLIMIT_NOFILE, &few);
        for (int fd = 0; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    }
    ~NoDescriptorLeft() {
        for (const int fd : taken_) (void)close(fd);
        (void)setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// A start that fails (here for want of a descriptor for its gate) keeps no
// record of the process or its thread: a long run of them holds no more
// memory than before it.
TEST_F(FollowOn, AStartThatFailsKeepsNoRecord) {
    InstallProbe(work_ / "Trelvane.exe");
    char16_t command[] = u"Trelvane.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const auto start = [&] {
        return CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              nullptr, &startup, &info);
    };
    NoDescriptorLeft none;
    ASSERT_FALSE(start());  // whatever a first start allocates for good
    constexpr int kStarts = 2000;
    const auto before = static_cast<long long>(mallinfo2().uordblks);
    for (int i = 0; i < kStarts; ++i) ASSERT_FALSE(start());
    const auto grown = static_cast<long long>(mallinfo2().uordblks) - before;
    EXPECT_LT(grown, static_cast<long long>(kStarts * sizeof(void*)));
}

struct Ending {
    const char* what;
    const char* delay_ms;
    const char* exit_status;
    const char* signal;
};

const Ending kEndings[] = {
    {"after_a_delay", "300", nullptr, nullptr},
    {"non_zero_exit", nullptr, "7", nullptr},
    {"killed", "100", nullptr, "9"},
    {"terminated", nullptr, nullptr, "15"},
};

class FollowOnEnding : public FollowOn, public testing::WithParamInterface<Ending> {};

// The record is written just before the program ends, so a wait that returned
// early finds none.
TEST_P(FollowOnEnding, TheWaitLastsUntilTheProgramHasEnded) {
    InstallProbe(work_ / "Trelvane.exe");
    const Ending& ending = GetParam();
    ScopedEnv delay("MODCOLLECT_PROBE_DELAY_MS",
                    ending.delay_ms ? std::optional<std::string>(ending.delay_ms) : std::nullopt);
    ScopedEnv status("MODCOLLECT_PROBE_EXIT",
                     ending.exit_status ? std::optional<std::string>(ending.exit_status) : std::nullopt);
    ScopedEnv raised("MODCOLLECT_PROBE_SIGNAL",
                     ending.signal ? std::optional<std::string>(ending.signal) : std::nullopt);

    ASSERT_TRUE(StartAndLetGo());
    const pid_t pid = static_cast<pid_t>(info_.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(Record());
    // Reaped: the pid is gone, and waiting again returns at once.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(info_.hProcess), TRUE);
    EXPECT_EQ(CloseHandle(info_.hThread), TRUE);
}

INSTANTIATE_TEST_SUITE_P(FollowOn, FollowOnEnding, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) { return info.param.what; });

TEST_F(FollowOn, ClosingWithoutAWaitLeavesTheProgramRunning) {
    InstallProbe(work_ / "Trelvane.exe");
    ScopedEnv delay("MODCOLLECT_PROBE_DELAY_MS", "200");
    ASSERT_TRUE(StartAndLetGo());
    const pid_t pid = static_cast<pid_t>(info_.dwProcessId);
    EXPECT_EQ(CloseHandle(info_.hProcess), TRUE);
    EXPECT_EQ(CloseHandle(info_.hThread), TRUE);

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Record());
}

TEST(HostHandles, OnlyAProcessCanBeWaitedFor) {
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, INFINITE), WAIT_FAILED);
}

}  // namespace
