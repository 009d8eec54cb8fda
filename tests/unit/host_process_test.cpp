// Starting and awaiting the follow-on program, with the probe standing in for
// Trelvane.exe and telling what it was given.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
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

    // Started as LaunchFollowOnInstaller starts it.
    BOOL Start(const char16_t* command_line = u"Trelvane.exe", DWORD flags = 0) {
        std::u16string buffer(command_line);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        info_ = PROCESS_INFORMATION{};
        return CreateProcessW(u"Trelvane.exe", buffer.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              nullptr, &startup, &info_);
    }

    // As the tool starts it: held, then let go. Whether it runs.
    bool StartHeldAndLetGo() {
        if (Start(u"Trelvane.exe", CREATE_SUSPENDED) != TRUE) return false;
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

// The signals as the tool has them while it starts the follow-on program:
// those of a failed write ignored, the ending ones caught and held. Every
// disposition and the mask come back at the end of the scope.
class ToolSignals {
public:
    ToolSignals() {
        (void)sigprocmask(SIG_SETMASK, nullptr, &mask_);
        for (int signal = 1; signal < kSignals; ++signal)
            (void)sigaction(signal, nullptr, &previous_[signal]);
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

// Started at once, or held and let go as the tool starts it: the same.
TEST_F(FollowOn, StartsTheProgramOfTheWorkingDirectoryWithWhatTheToolHas) {
    InstallProbe(work_ / "Trelvane.exe");
    ScopedEnv value("MODCOLLECT_PROBE_ENV", "from the tool");
    WriteFileBytes(dir_.Path() / "trace", "CeRapiInit\nCeRapiUninit\n");
    ScopedEnv trace("MODCOLLECT_DEVICE_TRACE", (dir_.Path() / "trace").string());
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held, then let go" : "at once");
        (void)fs::remove(dir_.Path() / "record");
        ToolSignals as_the_tool_has_them;
        // A descriptor of the tool's that the program must not get.
        const int own = open("/dev/null", O_RDONLY);
        ASSERT_GE(own, 3);

        if (held) {
            ASSERT_TRUE(StartHeldAndLetGo());
        } else {
            ASSERT_EQ(Start(), TRUE);
        }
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
                      "mods.d=a.cfg,b.cfg\n"
                      "trace:\n"
                      "CeRapiInit\nCeRapiUninit\n");
    }
}

// Held, the process has not executed the program (it is still this one), and
// ended so it never does; ResumeThread of a process not held lets nothing go.
TEST_F(FollowOn, AHeldProgramEndedBeforeItIsLetGoNeverRuns) {
    InstallProbe(work_ / "Trelvane.exe");
    ASSERT_EQ(Start(u"Trelvane.exe", CREATE_SUSPENDED), TRUE);
    const fs::path running = fs::read_symlink("/proc/" + std::to_string(info_.dwProcessId) + "/exe");
    EXPECT_NE(running, fs::canonical(work_ / "Trelvane.exe"));
    EXPECT_EQ(TerminateProcess(info_.hProcess, 1), TRUE);
    WaitAndClose();
    EXPECT_FALSE(Record());

    ASSERT_EQ(Start(), TRUE);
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
        ASSERT_EQ(Start(command.text), TRUE);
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

    EXPECT_EQ(Start(), FALSE);
    EXPECT_EQ(info_.hProcess, nullptr);
    EXPECT_EQ(info_.hThread, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Record());
}

// Held, a program that cannot be executed is known at the resume, which fails.
TEST_F(FollowOn, WhatCannotBeExecutedIsNotStarted) {
    const fs::path program = work_ / "Trelvane.exe";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held, then let go" : "at once");
        const auto starts = [&] { return held ? StartHeldAndLetGo() : Start() == TRUE; };
        InstallProbe(program);
        fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_FALSE(starts());
        (void)fs::remove(program);
        (void)fs::create_directory(program);
        EXPECT_FALSE(starts());
        (void)fs::remove(program);
        WriteFileBytes(program, "not a program\n");
        fs::permissions(program, fs::perms::owner_all);
        EXPECT_FALSE(starts());
        if (!held) {
            EXPECT_EQ(info_.hProcess, nullptr);
        }
        EXPECT_FALSE(Record());
        (void)fs::remove(program);
    }
}

TEST_F(FollowOn, ArgumentsTheToolNeverPassesAreRefused) {
    InstallProbe(work_ / "Trelvane.exe");
    char16_t command[] = u"Trelvane.exe";
    char16_t environment[] = u"A=B\0";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    auto* attributes = reinterpret_cast<LPSECURITY_ATTRIBUTES>(&startup);
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, attributes, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, attributes, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0x10, nullptr, nullptr,
                                &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0, environment, nullptr,
                                &startup, &info));
    EXPECT_FALSE(
        CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0, nullptr, u".", &startup, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, &info));
    EXPECT_FALSE(CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, nullptr));
    EXPECT_FALSE(CreateProcessW(u"Trelvane\xD800.exe", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info));
    EXPECT_EQ(info.hProcess, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Record());
}

// A start that fails keeps no record of the process or its thread: a long
// run of them holds no more memory than before it.
TEST_F(FollowOn, AStartThatFailsKeepsNoRecord) {
    WriteFileBytes(work_ / "Trelvane.exe", "not a program");
    fs::permissions(work_ / "Trelvane.exe", fs::perms::owner_read | fs::perms::owner_write);
    char16_t command[] = u"Trelvane.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const auto start = [&] {
        return CreateProcessW(u"Trelvane.exe", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info);
    };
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

    ASSERT_EQ(Start(), TRUE);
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
    ASSERT_EQ(Start(), TRUE);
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
