// The command line of a run, in process: the options and their usage errors,
// the report paths that can only be slips, and the connection given up after
// --connect-timeout. Each run is a whole RunSequence in a child process, as
// the tool's start-up begins it, so that nothing it does or fails to refuse
// reaches the test's own process. Runs that would start Trelvane.exe are
// given --no-follow-on: nothing is ever started here.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/emulated/trace.h"
#include "host/posix/start_up.h"
#include "run/run_sequence.h"
#include "tests/support/device_walk.h"
#include "tests/support/platform_faults.h"
#include "tests/support/test_support.h"

#ifndef MODCOLLECT_VERSION
#error "MODCOLLECT_VERSION must give the tool's version"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedStdout;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

const char kModule[] = R"({"entries": [{"name": "mods.d", "entries": [{"name": "a.cfg", "text": "a"}]}]})";
const char kEarlierReport[] = "complete\r\ncopied\t1\tstale.cfg\t\\mods.d\\stale.cfg\r\n";
const char kInstaller[] = "the installer's own program";
const std::string kConnecting = "Connecting to Windows CE...";
const std::string kFailed = kConnecting + "Failed\r\n";
const std::string kCollected = kConnecting + "Success\r\n\r\n\r\n\\mods.d\\a.cfg\r\n";

struct Ran {
    int status;
    std::string printed;
    std::string said;  // standard error
};

// RunSequence with the arguments after the program's name, in a child
// process; before it the child arms what the case needs.
Ran RunTool(
    const std::vector<std::u16string>& arguments, const std::function<void()>& arm = [] {}) {
    CapturedStdout said(2);
    CapturedStdout printed;
    const int status = testing_support::InChild([&] { return testing_support::RunToolHere(arguments, arm); });
    std::string out = printed.Take();
    return {status, out, said.Take()};
}

const fs::path& MadeWithMods(const fs::path& work) {
    fs::create_directories(work / "mods.d");
    return work;
}

// A working folder as an installer lays it out: mods.d with a module of an
// earlier run, Trelvane.exe, the report of an earlier run, and the device
// image; the device's trace beside it.
class CommandLine : public testing::Test {
protected:
    CommandLine()
        : work_(root_.Path() / "work"),
          cwd_(MadeWithMods(work_)),
          device_("MODCOLLECT_DEVICE", (root_.Path() / "device.json").string()),
          trace_("MODCOLLECT_DEVICE_TRACE", (root_.Path() / "trace.txt").string()),
          connect_("MODCOLLECT_DEVICE_CONNECT_MS", std::nullopt) {
        EXPECT_TRUE(host_posix::PrepareStandardStreams());
        WriteFileBytes(root_.Path() / "device.json", kModule);
        WriteFileBytes(work_ / "mods.d" / "old.cfg", "an earlier run's");
        WriteFileBytes(work_ / "Trelvane.exe", kInstaller);
        WriteFileBytes(work_ / "report.txt", kEarlierReport);
    }

    bool DeviceReached() const { return fs::exists(root_.Path() / "trace.txt"); }

    std::vector<std::string> Trace() const {
        std::vector<std::string> lines;
        std::string text = ReadFileBytes(root_.Path() / "trace.txt");
        for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
            lines.push_back(text.substr(0, end));
        return lines;
    }

    // Nothing of the working folder changed.
    void ExpectNothingDone() const {
        EXPECT_FALSE(DeviceReached());
        EXPECT_EQ(ReadFileBytes(work_ / "report.txt"), kEarlierReport);
        EXPECT_EQ(ReadFileBytes(work_ / "Trelvane.exe"), kInstaller);
        EXPECT_EQ(ReadFileBytes(work_ / "mods.d" / "old.cfg"), "an earlier run's");
        EXPECT_FALSE(fs::exists(work_ / "mods.d" / "a.cfg"));
    }

    TempDir root_;
    fs::path work_;
    ScopedCwd cwd_;
    ScopedEnv device_;
    ScopedEnv trace_;
    ScopedEnv connect_;
};

std::string UsageText() {
    TempDir folder;
    ScopedCwd cwd(folder.Path());
    const Ran help = RunTool({u"--help"});
    return help.printed;
}

// The usage text and the version each end the run with 0, and nothing is
// done: no connection message, no device asked, nothing removed.
TEST_F(CommandLine, HelpAndVersionDoNothingElse) {
    const std::string usage = UsageText();
    ASSERT_EQ(
        usage.rfind("Usage: modcollect [--report FILE] [--connect-timeout SECONDS] [--no-follow-on]\r\n", 0),
        0u)
        << usage;
    const struct {
        std::vector<std::u16string> arguments;
        std::string printed;
    } cases[] = {
        {{u"--help"}, usage},
        {{u"-h"}, usage},
        {{u"/?"}, usage},
        {{u"--version"}, std::string("modcollect ") + MODCOLLECT_VERSION + "\r\n"},
        // Asked for with a run's options, help is all there is.
        {{u"--report", u"report.txt", u"-h"}, usage},
        {{u"--version", u"--help"}, usage},
        {{u"--no-follow-on", u"--version", u"x"}, std::string("modcollect ") + MODCOLLECT_VERSION + "\r\n"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(fs::path(one.arguments.front()).string());
        const Ran ran = RunTool(one.arguments);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.printed, one.printed);
        EXPECT_EQ(ran.said, "");
        ExpectNothingDone();
    }
}

// A command line that cannot be followed: one line on standard error, status
// 1, and nothing done, whatever else it asks for.
TEST_F(CommandLine, AUsageErrorDoesNothing) {
    const std::string unknown = "; modcollect --help lists the options\r\n";
    const std::string seconds = "modcollect: --connect-timeout takes whole seconds from 0 to 86400, not ";
    const std::string repeats = " repeats an option given before: each option may be given once\r\n";
    const struct {
        std::vector<std::u16string> arguments;
        std::string said;
    } cases[] = {
        {{u"--Report", u"report.txt"}, "modcollect: unknown option --Report" + unknown},
        {{u"-v", u"--reports=x"}, "modcollect: unknown option --reports=x" + unknown},
        {{u"--"}, "modcollect: unknown option --" + unknown},
        {{u"--help", u"--halp"}, "modcollect: unknown option --halp" + unknown},
        {{u"--version", u"--x\u00e9\t"}, "modcollect: unknown option --x\u00e9%0009" + unknown},
        {{u"--report"},
         "modcollect: --report needs the report file's name after it: modcollect --report FILE\r\n"},
        {{u"--report", u"--no-follow-on"},
         "modcollect: --report needs the report file's name after it: modcollect --report FILE\r\n"},
        {{u"--report", u""}, "modcollect: --report was given an empty name: modcollect --report FILE\r\n"},
        {{u"--report="}, "modcollect: --report was given an empty name: modcollect --report FILE\r\n"},
        {{u"--report", u"a.txt", u"--report", u"b.txt"}, "modcollect: --report" + repeats},
        {{u"--report=a.txt", u"--report=a.txt"}, "modcollect: --report=a.txt" + repeats},
        {{u"--no-follow-on", u"--no-follow-on"}, "modcollect: --no-follow-on" + repeats},
        {{u"--help", u"/?"}, "modcollect: /?" + repeats},
        {{u"--connect-timeout", u"5", u"--connect-timeout=5"}, "modcollect: --connect-timeout=5" + repeats},
        {{u"--no-follow-on=yes"}, "modcollect: --no-follow-on=yes: the option takes no value\r\n"},
        {{u"--help=x"}, "modcollect: --help=x: the option takes no value\r\n"},
        {{u"--connect-timeout"},
         "modcollect: --connect-timeout needs the seconds after it: modcollect --connect-timeout "
         "SECONDS\r\n"},
        {{u"--connect-timeout", u"--report", u"r.txt"},
         "modcollect: --connect-timeout needs the seconds after it: modcollect --connect-timeout "
         "SECONDS\r\n"},
        {{u"--connect-timeout", u"-1"}, seconds + "\"-1\"\r\n"},
        {{u"--connect-timeout", u"86401"}, seconds + "\"86401\"\r\n"},
        {{u"--connect-timeout", u"1.5"}, seconds + "\"1.5\"\r\n"},
        {{u"--connect-timeout", u""}, seconds + "\"\"\r\n"},
        {{u"--connect-timeout="}, seconds + "\"\"\r\n"},
        {{u"--connect-timeout", u"+5"}, seconds + "\"+5\"\r\n"},
        {{u"--connect-timeout", u" 5"}, seconds + "\" 5\"\r\n"},
        {{u"--connect-timeout=0x10"}, seconds + "\"0x10\"\r\n"},
        {{u"--connect-timeout", u"4294967296"}, seconds + "\"4294967296\"\r\n"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.said);
        const Ran ran = RunTool(one.arguments);
        EXPECT_EQ(ran.status, EXIT_USAGE_ERROR);
        EXPECT_EQ(ran.printed, "");
        EXPECT_EQ(ran.said, one.said);
        ExpectNothingDone();
    }
}

// Whole seconds up to a day, in both spellings, and what is no option left
// alone: each run goes on.
TEST_F(CommandLine, OptionsInBothSpellingsAreTaken) {
    const std::vector<std::u16string> lines[] = {
        {u"--no-follow-on", u"--connect-timeout", u"86400"},
        {u"--connect-timeout=0", u"--no-follow-on"},
        {u"-v", u"--connect-timeout", u"007", u"--no-follow-on", u"/x", u"-", u"mods.d"},
        {u"--report=report.txt", u"--no-follow-on"},
        {u"--no-follow-on", u"--report", u"-h"},
    };
    for (const auto& arguments : lines) {
        SCOPED_TRACE(fs::path(arguments.front()).string());
        fs::remove(root_.Path() / "trace.txt");
        fs::remove(work_ / "mods.d" / "a.cfg");
        const Ran ran = RunTool(arguments);
        EXPECT_EQ(ran.status, 0) << ran.said;
        EXPECT_EQ(ran.printed, kCollected);
        EXPECT_EQ(ReadFileBytes(work_ / "mods.d" / "a.cfg"), "a");
    }
    EXPECT_EQ(ReadFileBytes(work_ / "report.txt"), "complete\r\ncopied\t1\ta.cfg\t\\mods.d\\a.cfg\r\n");
    EXPECT_EQ(ReadFileBytes(work_ / "-h"), ReadFileBytes(work_ / "report.txt"));
}

// With --no-follow-on the status is the collection's alone, and nothing of
// the follow-on program is printed.
TEST_F(CommandLine, WithoutTheFollowOnTheStatusIsTheCollections) {
    const struct {
        const char* what;
        const char* device;
        std::vector<std::u16string> arguments;
        int status;
        std::string printed;
    } cases[] = {
        {"complete", kModule, {u"--no-follow-on"}, 0, kCollected},
        {"not connected", R"({"connect": -2147467259})", {u"--no-follow-on"}, EXIT_NOT_CONNECTED, kFailed},
        {"incomplete",
         R"({"entries": [{"name": "mods.d", "entries": [{"name": "a.cfg", "text": "a", "fail": "open"}]}]})",
         {u"--no-follow-on", u"--report", u"report.txt"},
         EXIT_INCOMPLETE,
         kConnecting + "Success\r\n\r\n\r\n\\mods.d\\a.cfg\r\nUnable to open Windows CE file"},
        {"report not written",
         kModule,
         {u"--no-follow-on", u"--report", u"no-folder/r.txt"},
         EXIT_REPORT_NOT_WRITTEN,
         kCollected},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        WriteFileBytes(root_.Path() / "device.json", one.device);
        const Ran ran = RunTool(one.arguments);
        EXPECT_EQ(ran.status, one.status) << ran.said;
        EXPECT_EQ(ran.printed, one.printed);
        EXPECT_EQ(ReadFileBytes(work_ / "Trelvane.exe"), kInstaller);
    }
}

// The device folder as folder mode has it, and the links by which a report
// path can reach the run's own files; the running program is this test's.
class ReportPaths : public CommandLine {
protected:
    ReportPaths() {
        fs::create_directories(root_.Path() / "device" / "mods.d");
        WriteFileBytes(root_.Path() / "device" / "mods.d" / "d.cfg", "the device's own");
        fs::create_directory(work_ / "sub");
        fs::create_symlink("Trelvane.exe", work_ / "tlink");
        fs::create_hard_link(work_ / "Trelvane.exe", work_ / "second-name");
        fs::create_symlink("mods.d", work_ / "modslink");
        fs::create_symlink("../device", work_ / "devlink");
        // Were it not refused, only the link would be replaced.
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), work_ / "self");
    }

    void UseDeviceFolder() {
        device_folder_.emplace("MODCOLLECT_DEVICE", (root_.Path() / "device").string());
    }

    std::optional<ScopedEnv> device_folder_;
};

// A FILE that can only be a slip: a usage error, with nothing removed and
// nothing done. Beside each, paths that are none, and the run goes on.
TEST_F(ReportPaths, AReportPathThatCanOnlyBeASlipDoesNothing) {
    const std::string replaces_trelvane = " would replace Trelvane.exe, the program that the run starts\r\n";
    const std::string replaces_itself = " would replace the running program, modcollect itself\r\n";
    const std::string in_mods = " would lie in mods.d, among the modules\r\n";
    const std::string in_device = " would lie in the folder that holds the device's files\r\n";
    const std::u16string full_trelvane = (work_ / "Trelvane.exe").u16string();
    const struct {
        std::u16string path;
        bool device_folder;  // folder mode, else the image
        std::string why;     // empty: no slip, the report is written there
    } cases[] = {
        {u"Trelvane.exe", false, replaces_trelvane},
        {u"trelvane.EXE", false, replaces_trelvane},
        {u".\\Trelvane.exe", false, replaces_trelvane},
        {u"missing/../Trelvane.exe", false, replaces_trelvane},
        {full_trelvane, false, replaces_trelvane},
        {u"tlink", false, replaces_trelvane},
        {u"second-name", false, replaces_trelvane},
        {u"self", false, replaces_itself},
        {u"mods.d/r.txt", false, in_mods},
        {u"mods.d\\old.cfg", false, in_mods},
        {u"mods.d/new/deeper/r.txt", false, in_mods},
        {u"../work/mods.d/r.txt", false, in_mods},
        {u"modslink/r.txt", false, in_mods},
        {u"MODS.D/r.txt", false, in_mods},
        {u"../device/r.txt", true, in_device},
        {u"../device/mods.d/d.cfg", true, in_device},
        {u"devlink/new/r.txt", true, in_device},
        {u"r.txt", false, ""},
        {u"mods.d.txt", false, ""},
        {u"Trelvane.exe.txt", false, ""},
        {u"sub/r.txt", false, ""},
        {u"../device.txt", true, ""},
        // Without folder mode, a folder of that name is no device's.
        {u"../device/r.txt", false, ""},
    };
    for (const auto& one : cases) {
        const std::string path = fs::path(one.path).string();
        SCOPED_TRACE(path);
        fs::remove(root_.Path() / "trace.txt");
        device_folder_.reset();
        if (one.device_folder) UseDeviceFolder();
        const Ran ran = RunTool({u"--no-follow-on", u"--report", one.path});
        if (!one.why.empty()) {
            EXPECT_EQ(ran.status, EXIT_USAGE_ERROR);
            EXPECT_EQ(ran.said, "modcollect: the report " + path + one.why);
            EXPECT_EQ(ran.printed, "");
            ExpectNothingDone();
            EXPECT_TRUE(fs::is_symlink(work_ / "self"));
            EXPECT_EQ(ReadFileBytes(root_.Path() / "device" / "mods.d" / "d.cfg"), "the device's own");
            continue;
        }
        EXPECT_EQ(ran.said, "");
        EXPECT_EQ(ran.status, 0);
        const fs::path written = one.path.starts_with(u"../") ? root_.Path() / path.substr(3) : work_ / path;
        EXPECT_EQ(ReadFileBytes(written).substr(0, 10), "complete\r\n");
    }
}

// Where mods.d is not there, a FILE in it is known by name alone.
TEST_F(ReportPaths, AReportInAModsFolderThatIsNotThereIsStillRefused) {
    fs::remove_all(work_ / "mods.d");
    for (const std::u16string path : {u"mods.d/r.txt", u"mods.d\\new\\r.txt", u"sub/../mods.d/r.txt"}) {
        SCOPED_TRACE(fs::path(path).string());
        const Ran ran = RunTool({u"--report", path});
        EXPECT_EQ(ran.status, EXIT_USAGE_ERROR);
        EXPECT_EQ(ran.said, "modcollect: the report " + fs::path(path).string() +
                                " would lie in mods.d, among the modules\r\n");
        EXPECT_FALSE(DeviceReached());
    }
}

// --connect-timeout: the connection asked for with CeRapiInitEx and waited
// for so long. Connected in time the run goes on; not in time, or failed, the
// attempt is ended with CeRapiUninit, "Failed", status 2, the report says
// not-connected and nothing is copied.
TEST_F(CommandLine, TheConnectionIsGivenUpAfterTheTimeOut) {
    const std::string init_ex = emulated::Answered(emulated::InitExCall(), emulated::StatusText(S_OK));
    const std::string ended = emulated::Answered(emulated::AttemptEndedCall(), emulated::StatusText(S_OK));
    // What the image's connection answers: 0x800706BA, the server is not there.
    const std::int32_t refused = -2147023174;
    const std::string failed_attempt =
        emulated::Answered(emulated::AttemptEndedCall(), emulated::StatusText(refused));
    const std::string stopped = emulated::Answered(emulated::UninitCall(), emulated::kStopped);
    const std::string not_connected = emulated::Answered(emulated::UninitCall(), emulated::kNotConnected);
    const struct {
        const char* what;
        const char* after_ms;
        const char* seconds;
        bool refuses;
        bool connected;
        std::vector<std::string> trace;  // its first lines
    } cases[] = {
        {"connected before the time-out", "300", "20", false, true, {init_ex, ended}},
        {"connected at once within 0 seconds", "0", "0", false, true, {init_ex, ended}},
        {"never connected", "-1", "1", false, false, {init_ex, stopped}},
        {"not connected at once, 0 seconds", "-1", "0", false, false, {init_ex, stopped}},
        {"connected after the time-out", "3000", "1", false, false, {init_ex, stopped}},
        {"failing during the wait", "300", "20", true, false, {init_ex, failed_attempt, not_connected}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        const std::string device =
            one.refuses ? R"({"connect": )" + std::to_string(refused) + "}" : std::string(kModule);
        WriteFileBytes(root_.Path() / "device.json", device);
        ScopedEnv after("MODCOLLECT_DEVICE_CONNECT_MS", one.after_ms);
        const std::u16string seconds = fs::path(one.seconds).u16string();
        const Ran ran =
            RunTool({u"--connect-timeout", seconds, u"--report", u"report.txt", u"--no-follow-on"});
        EXPECT_EQ(ran.said, "");
        EXPECT_EQ(ran.status, one.connected ? 0 : EXIT_NOT_CONNECTED);
        EXPECT_EQ(ran.printed, one.connected ? kCollected : kFailed);
        EXPECT_EQ(fs::exists(work_ / "mods.d" / "a.cfg"), one.connected);
        EXPECT_EQ(ReadFileBytes(work_ / "report.txt").substr(0, 9),
                  one.connected ? "complete\r" : "not-conne");
        std::vector<std::string> trace = Trace();
        if (one.connected) {
            ASSERT_GT(trace.size(), one.trace.size());
            EXPECT_EQ(trace.back(), emulated::UninitCall());
            trace.resize(one.trace.size());
        }
        EXPECT_EQ(trace, one.trace);
        fs::remove(work_ / "mods.d" / "a.cfg");
    }
}

// A RAPI.dll without CeRapiInitEx (here the seam answers as the loader does
// then) is said, and the run ends as not connected: it never falls back on a
// CeRapiInit that could wait for ever.
TEST_F(CommandLine, ARapiWithoutTheRequestIsSaidAndNotConnected) {
    const Ran ran = RunTool({u"--connect-timeout", u"5", u"--report", u"report.txt"}, [] {
        testing_support::FailPlatformCallAt(testing_support::PlatformCall::CeRapiInitEx, 1);
    });
    EXPECT_EQ(ran.status, EXIT_NOT_CONNECTED);
    EXPECT_EQ(ran.printed, kFailed);
    EXPECT_EQ(
        ran.said,
        "modcollect: RAPI.dll has no CeRapiInitEx, which --connect-timeout needs; no connection is asked "
        "for\r\n");
    EXPECT_FALSE(DeviceReached());
    EXPECT_EQ(ReadFileBytes(work_ / "report.txt"), "not-connected\r\n");
}

// An interruption during the wait ends the run as one during CeRapiInit
// does: by the signal, nothing copied, no report; here SIGALRM, one of the
// signals that end a program, a second into a wait of a minute.
TEST_F(CommandLine, AnInterruptionDuringTheWaitEndsTheRun) {
    ScopedEnv never("MODCOLLECT_DEVICE_CONNECT_MS", "-1");
    const Ran ran =
        RunTool({u"--connect-timeout", u"60", u"--report", u"report.txt"}, [] { (void)alarm(1); });
    EXPECT_EQ(ran.status, 1000 + SIGALRM);
    EXPECT_EQ(ran.printed, kConnecting);
    EXPECT_EQ(Trace(), std::vector<std::string>{
                           emulated::Answered(emulated::InitExCall(), emulated::StatusText(S_OK))});
    EXPECT_FALSE(fs::exists(work_ / "report.txt"));
    EXPECT_FALSE(fs::exists(work_ / "mods.d" / "a.cfg"));
}

}  // namespace
