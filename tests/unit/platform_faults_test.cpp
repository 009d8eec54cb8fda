// Every platform call of the run failing, in process, through the platform
// seam: whatever fails, no module file is left partial unless even its removal
// failed, every device file and listing is given back, and the run goes on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collect/walk.h"
#include "device/emulated/trace.h"
#include "device/rapi.h"
#include "host/posix/start_up.h"
#include "run/report_path.h"
#include "run/run_sequence.h"
#include "tests/support/device_walk.h"
#include "tests/support/platform_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/trace_lines.h"

#ifndef MODCOLLECT_PROBE_PATH
#error "MODCOLLECT_PROBE_PATH must name the built modcollect_probe"
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedStdout;
using testing_support::PlatformCall;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::ScopedPlatformFault;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

using Files = std::map<std::string, std::string>;

const std::string kBig(5000, 'x');  // two data reads and writes, then the read of 0

// a.cfg is copied first, b.cfg after it; c.cfg fails its second read.
const std::string kDevice = R"({"entries": [{"name": "mods.d", "entries": [
    {"name": "a.cfg", "text": ")" +
                            kBig + R"("},
    {"name": "b.cfg", "text": "b"}]},
    {"name": "Storage", "entries": [{"name": "MODS.D", "entries": [
        {"name": "c.cfg", "size": 9000, "fail": "read", "after": 1},
        {"name": "d.cfg", "text": "d"}]}]}]})";

const Files kWhole = {{"a.cfg", kBig}, {"b.cfg", "b"}, {"d.cfg", "d"}};
const std::string kFirstDirectory = "\\mods.d\\a.cfg\r\n\\mods.d\\b.cfg\r\n";
const std::string kSecondDirectory =
    "\\Storage\\MODS.D\\c.cfg\r\nError !!! Reading Windows CE file\\Storage\\MODS.D\\d.cfg\r\n";

class PlatformFaults : public testing::Test {
protected:
    PlatformFaults() : mods_(folder_.Mods()) {
        EXPECT_TRUE(host_posix::PrepareStandardStreams());
        folder_.WriteImage(kDevice);
    }

    std::string Walk() const { return folder_.Walk(); }

    Files ModsFiles() const { return folder_.ModsFiles(); }

    // Every device file opened was closed and every listing with entries given back.
    void ExpectDeviceLeftClean() const {
        std::istringstream trace(folder_.TraceText());
        int opened = 0, closed = 0, listed = 0, given_back = 0;
        for (std::string line; std::getline(trace, line);) {
            const auto call = testing_support::ParseTraceLine(line);
            ASSERT_TRUE(call) << line;
            const std::string answer = call->answer.value_or("");
            if (call->operation == emulated::Operation::CeCreateFile && answer != emulated::kFailed) ++opened;
            if (call->operation == emulated::Operation::CeCloseHandle && !call->answer) ++closed;
            if (call->operation == emulated::Operation::CeFindAllFiles && answer != emulated::kFailed &&
                answer != "0")
                ++listed;
            if (call->operation == emulated::Operation::CeRapiFreeBuffer && !call->answer) ++given_back;
        }
        EXPECT_EQ(opened, closed);
        EXPECT_EQ(listed, given_back);
    }

    // No descriptor of the process is left on a file of mods.d, removed or not.
    void ExpectNoHostFileLeftOpen() const {
        const std::string folder = fs::canonical(mods_).string() + "/";
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code gone;
            const fs::path target = fs::read_symlink(entry.path(), gone);
            if (!gone) {
                EXPECT_NE(target.string().rfind(folder, 0), 0u) << target;
            }
        }
    }

    void EmptyMods() const {
        for (const auto& entry : fs::directory_iterator(mods_)) fs::remove(entry.path());
    }

    testing_support::DeviceFolder folder_;
    fs::path mods_;
};

TEST_F(PlatformFaults, WithoutAFaultEveryWholeFileArrives) {
    EXPECT_EQ(Walk(), kFirstDirectory + kSecondDirectory);
    EXPECT_EQ(ModsFiles(), kWhole);
    ExpectDeviceLeftClean();
    ExpectNoHostFileLeftOpen();
}

// An older copy of a.cfg whose size is a multiple of 4 GiB (sparse: it takes
// no room) is no empty file: it is emptied before the copy, which would
// otherwise leave the older bytes past the module's end.
TEST_F(PlatformFaults, AnOlderCopyOfAMultipleOfFourGiBIsEmptiedFirst) {
    testing_support::ScopedLargeFiles large;
    WriteFileBytes(mods_ / "a.cfg", "an older a");
    fs::resize_file(mods_ / "a.cfg", std::uintmax_t{4} << 30);
    EXPECT_EQ(Walk(), kFirstDirectory + kSecondDirectory);
    ASSERT_EQ(fs::file_size(mods_ / "a.cfg"), kBig.size());
    EXPECT_EQ(ModsFiles(), kWhole);
}

// A module whose name is only the short (8.3) name of another file of mods.d
// is refused, alone: opened, it would empty that other module. POSIX keeps no
// short names, so here the seam keeps one, as a Windows volume may.
TEST_F(PlatformFaults, ANameThatIsOnlyAnotherFilesShortNameIsRefusedAlone) {
    WriteFileBytes(mods_ / "longfilename.cfg", "the long-named module");
    testing_support::AnswerShortName(u"a.cfg", u"longfilename.cfg");
    EXPECT_EQ(Walk(),
              "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg\\mods.d\\b.cfg\r\n" +
                  kSecondDirectory);
    Files left = kWhole;
    left.erase("a.cfg");
    left["longfilename.cfg"] = "the long-named module";
    EXPECT_EQ(ModsFiles(), left);
    ExpectNoHostFileLeftOpen();
    testing_support::ClearPlatformFaults();
}

// Hosts that this one is not: statx as Linux before 5.8 answers it, telling
// nothing of mounts, so that a mount shows only by its device; no /proc to
// open an older copy again through, so that it is opened again by its path
// and taken only as the same file. Each older copy is still replaced whole.
// A statx that fails leaves the name unknown as mods.d's own: it is refused
// alone, the older copy kept, and the directory ends there.
TEST_F(PlatformFaults, EachOlderCopyIsReplacedOnHostsThatTellLess) {
    const struct {
        const char* what;
        bool before_linux_5_8;
        bool without_proc;
        unsigned statx_fails_at;  // 0 for none
    } hosts[] = {
        {"Linux before 5.8", true, false, 0},
        {"no /proc", false, true, 0},
        {"Linux before 5.8 and no /proc", true, true, 0},
        {"the statx of a.cfg failing", false, false, 1},
        {"Linux before 5.8, the statx of a.cfg's folder failing", true, false, 2},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.what);
        EmptyMods();
        for (const char* name : {"a.cfg", "b.cfg", "d.cfg"}) WriteFileBytes(mods_ / name, "an older copy");
        testing_support::ClearPlatformFaults();
        if (host.statx_fails_at != 0)
            testing_support::FailPlatformCallAt(PlatformCall::statx, host.statx_fails_at);
        if (host.before_linux_5_8) testing_support::AnswerStatxAsBeforeLinux58();
        if (host.without_proc) testing_support::AnswerWithoutProc();
        const std::string printed = Walk();
        testing_support::ClearPlatformFaults();
        if (host.statx_fails_at == 0) {
            EXPECT_EQ(printed, kFirstDirectory + kSecondDirectory);
            EXPECT_EQ(ModsFiles(), kWhole);
        } else {
            EXPECT_EQ(printed, "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" +
                                   kSecondDirectory);
            EXPECT_EQ(ModsFiles(),
                      (Files{{"a.cfg", "an older copy"}, {"b.cfg", "an older copy"}, {"d.cfg", "d"}}));
        }
        ExpectNoHostFileLeftOpen();
    }
}

struct Fault {
    const char* name;
    std::optional<PlatformCall> call;  // none: only the writes are shortened
    unsigned nth;
    std::string printed;
    Files left;
    Files before = {};                                    // mods.d before the run
    std::optional<unsigned long> written = std::nullopt;  // the most bytes a host file's write takes
};

const Fault kFaults[] = {
    // The first use asks for a file of that name, which is not there.
    {"the_host_file_does_not_open_the_directory_ends_there",
     PlatformCall::CreateFileW,
     2,
     "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" + kSecondDirectory,
     {{"d.cfg", "d"}}},
    // The new file, made but not known, is removed again.
    {"a_new_host_file_that_cannot_be_asked_about_does_not_open",
     PlatformCall::GetFileInformationByHandle,
     1,
     "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" + kSecondDirectory,
     {{"d.cfg", "d"}}},
    // What is there, not known, is left as it is.
    {"an_older_copy_that_cannot_be_asked_about_does_not_open",
     PlatformCall::GetFileInformationByHandle,
     1,
     "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" + kSecondDirectory,
     {{"a.cfg", "an older a"}, {"d.cfg", "d"}},
     {{"a.cfg", "an older a"}},
     std::nullopt},
    {"an_older_copy_that_cannot_be_emptied_does_not_open",
     PlatformCall::SetEndOfFile,
     1,
     "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" + kSecondDirectory,
     {{"a.cfg", "an older a"}, {"d.cfg", "d"}},
     {{"a.cfg", "an older a"}},
     std::nullopt},
    {"a_later_write_fails",
     PlatformCall::WriteFile,
     2,
     "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" + kSecondDirectory,
     {{"b.cfg", "b"}, {"d.cfg", "d"}}},
    // A write that takes part of the block and reports no error: the disk
    // is full, and the file goes. b.cfg and d.cfg fit in one write.
    {"a_short_write_is_a_failed_write",
     std::nullopt,
     0,
     "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n"
     "\\Storage\\MODS.D\\c.cfg\r\nError !!! Writing hostfile\\Storage\\MODS.D\\d.cfg\r\n",
     {{"b.cfg", "b"}, {"d.cfg", "d"}},
     {},
     100},
    {"a_write_that_takes_nothing_is_a_failed_write",
     std::nullopt,
     0,
     "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\nError !!! Writing hostfile"
     "\\Storage\\MODS.D\\c.cfg\r\nError !!! Writing hostfile\\Storage\\MODS.D\\d.cfg\r\nError !!! Writing "
     "hostfile",
     {},
     {},
     0},
    // Its data may never reach the disk.
    {"the_host_files_flush_fails_after_a_whole_copy",
     PlatformCall::FlushFileBuffers,
     1,
     "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" + kSecondDirectory,
     {{"b.cfg", "b"}, {"d.cfg", "d"}}},
    {"the_host_file_fails_to_close_after_a_whole_copy",
     PlatformCall::CloseHandle,
     1,
     "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" + kSecondDirectory,
     {{"b.cfg", "b"}, {"d.cfg", "d"}}},
    // Below the host layer: the first close is the image's, as the
    // connection reads it; the second is a.cfg's, whose data then never
    // reached the disk.
    {"the_host_files_descriptor_fails_to_close_after_a_whole_copy",
     PlatformCall::close,
     2,
     "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" + kSecondDirectory,
     {{"b.cfg", "b"}, {"d.cfg", "d"}}},
    // Nothing more can be done for c.cfg, but the walk goes on to d.cfg.
    {"the_removal_after_a_failed_read_fails_too",
     PlatformCall::DeleteFileW,
     1,
     kFirstDirectory + kSecondDirectory,
     {{"a.cfg", kBig}, {"b.cfg", "b"}, {"c.cfg", testing_support::GeneratedBytes(4096)}, {"d.cfg", "d"}}},
    {"a_device_file_fails_to_close", PlatformCall::CeCloseHandle, 1, kFirstDirectory + kSecondDirectory,
     kWhole},
    {"a_listing_is_not_taken_back", PlatformCall::CeRapiFreeBuffer, 1, kFirstDirectory + kSecondDirectory,
     kWhole},
};

class EachFault : public PlatformFaults, public testing::WithParamInterface<Fault> {};

TEST_P(EachFault, EndsAsTheMessageSaysAndLeavesNoPartialModule) {
    const Fault& fault = GetParam();
    for (const auto& [name, bytes] : fault.before) WriteFileBytes(mods_ / name, bytes);
    testing_support::ClearPlatformFaults();
    if (fault.call) testing_support::FailPlatformCallAt(*fault.call, fault.nth);
    if (fault.written)
        testing_support::ShortenWrites(testing_support::WriteTarget::HostFiles, *fault.written);
    EXPECT_EQ(Walk(), fault.printed);
    if (fault.call) {
        EXPECT_TRUE(testing_support::PlatformFaultStruck());
    }
    testing_support::ClearPlatformFaults();
    EXPECT_EQ(ModsFiles(), fault.left);
    ExpectDeviceLeftClean();
    ExpectNoHostFileLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(PlatformFaults, EachFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// A name whose removal is still pending refuses a create with
// ERROR_ACCESS_DENIED, as Windows does while another program holds the removed
// file open: a.cfg, a hard link, is replaced (its name removed, a new file
// made), and the create of the new file is refused so many times in a row.
// Up to ten refusals the create is tried again and the module arrives; past
// that the name stays taken, a host file that does not open. A refusal for
// another reason is not tried again.
TEST_F(PlatformFaults, ACreateRefusedAccessIsTriedAgainForAShortWhile) {
    const struct {
        const char* what;
        unsigned refusals;
        unsigned long error;
        bool arrives;
    } cases[] = {
        {"refused once", 1, ERROR_ACCESS_DENIED, true},
        {"refused ten times", 10, ERROR_ACCESS_DENIED, true},
        {"refused eleven times: the name stays taken", 11, ERROR_ACCESS_DENIED, false},
        {"not found: not tried again", 1, ERROR_FILE_NOT_FOUND, false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        for (const auto& entry : fs::directory_iterator(mods_)) fs::remove(entry.path());
        WriteFileBytes(mods_ / "a.cfg", "linked");
        fs::create_hard_link(mods_ / "a.cfg", mods_ / "other.cfg");
        // The first use opens a.cfg as it is; the creates come after its removal.
        testing_support::ClearPlatformFaults();
        for (unsigned refusal = 0; refusal < one.refusals; ++refusal)
            testing_support::AlsoFailPlatformCallAt(PlatformCall::CreateFileW, 2 + refusal);
        testing_support::FailCreatesWithError(one.error);
        const std::string printed = Walk();
        testing_support::ClearPlatformFaults();
        EXPECT_EQ(printed, one.arrives
                               ? kFirstDirectory + kSecondDirectory
                               : "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" +
                                     kSecondDirectory);
        Files left = {{"other.cfg", "linked"}, {"d.cfg", "d"}};
        if (one.arrives) left = {{"other.cfg", "linked"}, {"a.cfg", kBig}, {"b.cfg", "b"}, {"d.cfg", "d"}};
        EXPECT_EQ(ModsFiles(), left);
    }
}

// A mods.d that refuses every create (a folder the user may not write): the
// first module file of each module directory does not open, at once, as no
// removal of that name can be pending: the open of what is there and the
// create, each once, and no wait.
TEST_F(PlatformFaults, AFolderThatRefusesCreatesIsNotTriedAgain) {
    testing_support::ClearPlatformFaults();
    for (unsigned use = 1; use <= 16; ++use)
        testing_support::AlsoFailPlatformCallAt(PlatformCall::CreateFileW, use);
    testing_support::FailCreatesWithError(ERROR_ACCESS_DENIED);
    const std::string printed = Walk();
    const unsigned creates = testing_support::PlatformCallUses(PlatformCall::CreateFileW);
    testing_support::ClearPlatformFaults();
    EXPECT_EQ(printed,
              "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg"
              "\\Storage\\MODS.D\\c.cfg\r\nUnable to open host/destination file mods.d\\c.cfg");
    EXPECT_EQ(creates, 4u);
    EXPECT_EQ(ModsFiles(), Files{});
}

// A link to replace whose name cannot be removed is a host file that does not
// open: the link and what it leads to stay as they are, and the walk of the
// directory ends there.
TEST_F(PlatformFaults, ALinkWhoseNameCannotBeRemovedDoesNotOpen) {
    WriteFileBytes(folder_.Root() / "outside.bin", "outside");
    fs::create_symlink("../outside.bin", mods_ / "a.cfg");
    testing_support::FailPlatformCallAt(PlatformCall::DeleteFileW, 1);
    EXPECT_EQ(Walk(),
              "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" + kSecondDirectory);
    EXPECT_TRUE(testing_support::PlatformFaultStruck());
    testing_support::ClearPlatformFaults();
    EXPECT_TRUE(fs::is_symlink(mods_ / "a.cfg"));
    EXPECT_EQ(ReadFileBytes(folder_.Root() / "outside.bin"), "outside");
    fs::remove(mods_ / "a.cfg");
    EXPECT_EQ(ModsFiles(), (Files{{"d.cfg", "d"}}));
}

// Each call failing at each of its uses in the run, over a mods.d that holds
// an older whole copy of b.cfg (so that the search for short names finds
// something): every file in mods.d is whole, the older copy or the new one,
// unless the fault was the removal of that very file.
class EveryUse : public PlatformFaults, public testing::WithParamInterface<PlatformCall> {};

TEST_P(EveryUse, NoUseOfTheCallFailingLeavesAPartialModule) {
    const PlatformCall call = GetParam();
    const std::string older = "an older b";
    const auto start = [&] {
        EmptyMods();
        WriteFileBytes(mods_ / "b.cfg", older);
    };
    start();
    testing_support::ClearPlatformFaults();
    (void)Walk();
    const unsigned uses = testing_support::PlatformCallUses(call);
    EXPECT_GT(uses, 0u);
    for (unsigned nth = 1; nth <= uses; ++nth) {
        SCOPED_TRACE("at use " + std::to_string(nth));
        start();
        ScopedPlatformFault armed(call, nth);
        (void)Walk();
        ASSERT_TRUE(testing_support::PlatformFaultStruck());
        const std::string kept = fs::path(testing_support::PlatformFaultPath()).filename().string();
        for (const auto& [name, bytes] : ModsFiles()) {
            if (name != kept && !(name == "b.cfg" && bytes == older)) {
                EXPECT_EQ(bytes, kWhole.at(name)) << name;
            }
        }
        ExpectDeviceLeftClean();
        ExpectNoHostFileLeftOpen();
    }
}

INSTANTIATE_TEST_SUITE_P(PlatformFaults, EveryUse,
                         testing::Values(PlatformCall::CreateFileW, PlatformCall::GetFileInformationByHandle,
                                         PlatformCall::SetEndOfFile, PlatformCall::WriteFile,
                                         PlatformCall::FlushFileBuffers, PlatformCall::CloseHandle,
                                         PlatformCall::DeleteFileW, PlatformCall::FindFirstFileW,
                                         PlatformCall::FindClose, PlatformCall::CeCloseHandle,
                                         PlatformCall::CeRapiFreeBuffer, PlatformCall::close),
                         [](const testing::TestParamInfo<PlatformCall>& info) {
                             return std::string(testing_support::PlatformCallName(info.param));
                         });

// A whole run in a child process, as the tool's start-up begins it, with the
// probe as Trelvane.exe (its record unset: it may outlive the child); before
// the run, the child arms what the case needs. What the run printed and how
// the child ended (InChild's result).
struct ChildRun {
    std::string printed;
    int ended;
};

// With the arguments given after the program's name (RunWithReport); after
// the run, the child's result is the run's exit status, or what afterwards
// gives of it.
ChildRun RunInChild(const fs::path& root, const std::function<void()>& arm,
                    const std::function<int(int)>& afterwards = nullptr,
                    const std::vector<std::u16string>& arguments = {}) {
    (void)fs::copy_file(MODCOLLECT_PROBE_PATH, root / "Trelvane.exe", fs::copy_options::overwrite_existing);
    fs::permissions(root / "Trelvane.exe", fs::perms::owner_all);
    ScopedEnv device("MODCOLLECT_DEVICE", (root / "device.json").string());
    ScopedEnv trace("MODCOLLECT_DEVICE_TRACE", (root / "trace.txt").string());
    ScopedEnv record("MODCOLLECT_PROBE_RECORD", std::nullopt);
    ScopedCwd cwd(root);
    CapturedStdout output;
    const int ended = testing_support::InChild([&] {
        const int run = testing_support::RunToolHere(arguments, arm);
        const int status = arguments.empty() ? (run == 0 ? 0 : 2) : run;
        return afterwards ? afterwards(status) : status;
    });
    return {output.Take(), ended};
}

const std::string kConnected = "Connecting to Windows CE...Success\r\n\r\n\r\n";
const std::string kStarted =
    "starting Trelvane,exe\r\n\r\nAt end of Trelvane CreateProcess - waiting for Trelvane to end.\r\n\r\n"
    "Finished with Trelvanne - now do the install\r\n\r\n\r\n";

// A file size limit (ulimit -f) between the first and the second write of
// a.cfg: that write fails, a.cfg goes, and the run goes on.
TEST_F(PlatformFaults, AWritePastTheFileSizeLimitIsAFailedWrite) {
    const ChildRun run = RunInChild(folder_.Root(), [] {
        const struct rlimit limit = {4500, 4500};
        (void)setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.ended, 0);
    EXPECT_EQ(run.printed, kConnected + "\\mods.d\\a.cfg\r\nError !!! Writing hostfile\\mods.d\\b.cfg\r\n" +
                               kSecondDirectory + kStarted);
    EXPECT_EQ(ModsFiles(), (Files{{"b.cfg", "b"}, {"d.cfg", "d"}}));
}

struct Ending {
    const char* name;
    PlatformCall call;
    unsigned nth;
    std::string printed;  // after kConnected
    Files left;
};

// SIGTERM comes right after a host call of the run, over an older copy of
// a.cfg. The run ends by it, at once or as soon as the interruption hold
// around the call is over, and leaves no partial module and no follow-on
// program started after it.
const Ending kEndings[] = {
    {"the_older_copy_just_opened_not_yet_named_nor_emptied_stays_as_it_was",
     PlatformCall::CreateFileW,
     1,
     "\\mods.d\\a.cfg\r\n",
     {{"a.cfg", "an older a"}}},
    {"the_older_copy_just_asked_about_not_yet_named_nor_emptied_stays_as_it_was",
     PlatformCall::GetFileInformationByHandle,
     1,
     "\\mods.d\\a.cfg\r\n",
     {{"a.cfg", "an older a"}}},
    {"the_older_copy_just_emptied_and_named_goes", PlatformCall::SetEndOfFile, 1, "\\mods.d\\a.cfg\r\n", {}},
    {"mid_copy", PlatformCall::WriteFile, 1, "\\mods.d\\a.cfg\r\n", {}},
    {"the_host_file_just_flushed_whole_still_named_goes",
     PlatformCall::FlushFileBuffers,
     1,
     "\\mods.d\\a.cfg\r\n",
     {}},
    {"the_host_file_just_closed_whole_not_yet_kept_goes",
     PlatformCall::CloseHandle,
     1,
     "\\mods.d\\a.cfg\r\n",
     {}},
    {"a_partial_file_just_removed",
     PlatformCall::DeleteFileW,
     1,
     kFirstDirectory + "\\Storage\\MODS.D\\c.cfg\r\nError !!! Reading Windows CE file",
     {{"a.cfg", kBig}, {"b.cfg", "b"}}},
    {"the_connection_just_closed_the_follow_on_program_is_not_started", PlatformCall::CeRapiUninit, 1,
     kFirstDirectory + kSecondDirectory, kWhole},
    {"the_follow_on_program_just_started_the_run_ends_without_waiting_for_it", PlatformCall::CreateProcessW,
     1, kFirstDirectory + kSecondDirectory + "starting Trelvane,exe\r\n\r\n", kWhole},
};

class EachEnding : public PlatformFaults, public testing::WithParamInterface<Ending> {};

TEST_P(EachEnding, AnEndingSignalRightAfterAHostCallLeavesOnlyWholeModules) {
    const Ending& ending = GetParam();
    WriteFileBytes(mods_ / "a.cfg", "an older a");
    const ChildRun run = RunInChild(folder_.Root(), [&] {
        testing_support::RaiseSignalAfterPlatformCall(ending.call, ending.nth, SIGTERM);
    });
    EXPECT_EQ(run.ended, 1000 + SIGTERM);
    EXPECT_EQ(run.printed, kConnected + ending.printed);
    EXPECT_EQ(ModsFiles(), ending.left);
}

INSTANTIATE_TEST_SUITE_P(PlatformFaults, EachEnding, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

// Reads the descriptor until its end, for at most so long: whether the end came.
bool ReadsToItsEnd(int fd, std::chrono::milliseconds at_most) {
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

// The statuses of the children of this process that end within so long,
// until none is left.
std::vector<int> ChildrenEndingWithin(std::chrono::milliseconds at_most) {
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    std::vector<int> statuses;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended > 0) {
            statuses.push_back(status);
        } else if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            return statuses;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The children of this process that are still there, each as its pid.
std::vector<pid_t> ChildrenLeft() {
    std::vector<pid_t> children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream listed(task.path() / "children");
        for (pid_t pid = 0; listed >> pid;) children.push_back(pid);
    }
    return children;
}

// The tool killed (SIGKILL, which nothing can catch or put off) right after
// it started Trelvane.exe held, before it let it go: the program never runs,
// no process of the run is left, and a caller that reads the tool's standard
// output and error, as an installer does, gets their end, since nothing
// holds them any longer. This process stands in for init, which an orphan
// goes to. Bounded: a caller that would wait for ever fails here instead.
TEST_F(PlatformFaults, AToolKilledBeforeItLetsTheProgramGoLeavesNoProcessBehind) {
    const fs::path record = folder_.Root() / "record";
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const ChildRun run = RunInChild(folder_.Root(), [&] {
        (void)setenv("MODCOLLECT_PROBE_RECORD", record.c_str(), 1);
        (void)dup2(output[1], STDOUT_FILENO);
        (void)dup2(output[1], STDERR_FILENO);
        testing_support::RaiseSignalAfterPlatformCall(PlatformCall::CreateProcessW, 1, SIGKILL);
    });
    (void)close(output[1]);
    const bool output_ended = ReadsToItsEnd(output[0], std::chrono::seconds(10));
    (void)close(output[0]);
    const std::vector<int> statuses = ChildrenEndingWithin(std::chrono::seconds(2));
    const std::vector<pid_t> left = ChildrenLeft();
    for (const pid_t pid : left) (void)kill(pid, SIGKILL);
    for (int status = 0; waitpid(-1, &status, 0) > 0;) {
    }
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);

    EXPECT_EQ(run.ended, 1000 + SIGKILL);
    EXPECT_TRUE(output_ended) << "the tool's standard output is still held";
    EXPECT_EQ(left, std::vector<pid_t>{}) << "a process of the run is left";
    // The held process, and it ended of itself, as one whose program never ran.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(WIFEXITED(statuses[0]) && WEXITSTATUS(statuses[0]) == 127) << statuses[0];
    EXPECT_FALSE(fs::exists(record));
}

// An older copy that cannot be emptied is left as it was, and is no more the
// interruption's to remove: an ending that comes later, here once the
// follow-on program has been let go, leaves it in mods.d.
TEST_F(PlatformFaults, AnOlderCopyLeftAsItWasStaysThroughALaterEnding) {
    folder_.WriteImage(R"({"entries": [{"name": "mods.d", "entries": [{"name": "a.cfg", "text": "new"}]}]})");
    WriteFileBytes(mods_ / "a.cfg", "an older a");
    const ChildRun run = RunInChild(folder_.Root(), [] {
        testing_support::FailPlatformCallAt(PlatformCall::SetEndOfFile, 1);
        testing_support::AlsoRaiseSignalAfterPlatformCall(PlatformCall::ResumeThread, 1, SIGTERM);
    });
    EXPECT_EQ(run.ended, 1000 + SIGTERM);
    EXPECT_EQ(run.printed, kConnected +
                               "\\mods.d\\a.cfg\r\nUnable to open host/destination file mods.d\\a.cfg" +
                               "starting Trelvane,exe\r\n\r\n");
    EXPECT_EQ(ModsFiles(), (Files{{"a.cfg", "an older a"}}));
}

// The follow-on start and its end, with the probe as Trelvane.exe: a wait or a
// close that fails changes nothing the tool prints, and the connection's close
// failing neither.
class FollowOnFaults : public testing::Test {
protected:
    FollowOnFaults() : cwd_(dir_.Path()), record_("MODCOLLECT_PROBE_RECORD", std::nullopt) {
        EXPECT_TRUE(host_posix::PrepareStandardStreams());
        (void)fs::copy_file(MODCOLLECT_PROBE_PATH, dir_.Path() / "Trelvane.exe");
        fs::permissions(dir_.Path() / "Trelvane.exe", fs::perms::owner_all);
        fs::create_directory(dir_.Path() / "mods.d");
    }

    TempDir dir_;
    ScopedCwd cwd_;
    ScopedEnv record_;
};

TEST_F(FollowOnFaults, WhatIsNotExaminedChangesNothing) {
    const struct {
        PlatformCall call;
        unsigned nth;
    } faults[] = {
        {PlatformCall::WaitForSingleObject, 1},
        {PlatformCall::CloseHandle, 1},  // the process handle
        {PlatformCall::CloseHandle, 2},  // the thread handle
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(testing_support::PlatformCallName(fault.call)) + " at use " +
                     std::to_string(fault.nth));
        ScopedPlatformFault armed(fault.call, fault.nth);
        CapturedStdout output;
        (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
        EXPECT_EQ(output.Take(), kStarted);
        EXPECT_TRUE(testing_support::PlatformFaultStruck());
    }
}

// The start failing, or the held program failing to be let go (which ends
// it): reported alike, and the program never runs.
TEST_F(FollowOnFaults, AStartThatFailsIsReported) {
    ScopedEnv record("MODCOLLECT_PROBE_RECORD", (dir_.Path() / "record").string());
    for (const PlatformCall call : {PlatformCall::CreateProcessW, PlatformCall::ResumeThread}) {
        SCOPED_TRACE(testing_support::PlatformCallName(call));
        ScopedPlatformFault armed(call, 1);
        CapturedStdout output;
        (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
        EXPECT_EQ(output.Take(),
                  "starting Trelvane,exe\r\n\r\nCreateProcess failed. Could not start Trelvane\r\n\r\n\r\n"
                  "At end of Trelvane CreateProcess - waiting for Trelvane to end.\r\n\r\n"
                  "Finished with Trelvanne - now do the install\r\n\r\n\r\n");
        EXPECT_TRUE(testing_support::PlatformFaultStruck());
    }
    // Every process the tool started has ended: a held one ended there, once
    // its gate was closed.
    int status = 0;
    while (waitpid(-1, &status, 0) > 0) {
    }
    EXPECT_FALSE(fs::exists(dir_.Path() / "record"));
}

// An ending signal right after the follow-on program was started: the
// program, held, is ended before it runs, and the run ends by the signal.
// The tool's child is this process's to wait for once the tool has ended, so
// whether it ran is known for certain.
TEST_F(FollowOnFaults, AnEndingDuringTheStartEndsTheProgramBeforeItRuns) {
    ScopedEnv record("MODCOLLECT_PROBE_RECORD", (dir_.Path() / "record").string());
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const int ended = testing_support::InChild([] {
        (void)signal(SIGTERM, SIG_DFL);
        InstallInterruptionCleanup();
        testing_support::RaiseSignalAfterPlatformCall(PlatformCall::CreateProcessW, 1, SIGTERM);
        (void)LaunchFollowOnInstaller(FOLLOW_ON_NOTHING_ASKED);
        return 2;
    });
    int status = 0;
    while (waitpid(-1, &status, 0) > 0) {
    }
    (void)prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(ended, 1000 + SIGTERM);
    EXPECT_FALSE(fs::exists(dir_.Path() / "record"));
}

TEST_F(FollowOnFaults, AConnectionThatFailsToCloseChangesNothing) {
    WriteFileBytes(dir_.Path() / "device.json", R"({"entries": []})");
    ScopedEnv device("MODCOLLECT_DEVICE", (dir_.Path() / "device.json").string());
    ScopedPlatformFault armed(PlatformCall::CeRapiUninit, 1);
    CapturedStdout output;
    char16_t name[] = u"modcollect";
    char16_t* argv[] = {name, nullptr};
    EXPECT_EQ(RunSequence(1, argv, nullptr), 0);
    EXPECT_EQ(output.Take(), kConnected + kStarted);
    EXPECT_TRUE(testing_support::PlatformFaultStruck());
}

// A whole run with --report report.txt in a child process, over a device
// with nothing on it, so that the host calls of the run are the report's and
// the follow-on program's alone; an earlier report lies in place. What the
// run said on standard error, its exit status and the report it left.
struct ReportRun {
    std::string said;
    int status;
    std::optional<std::string> report;
    bool partial_left;
};

const char kEarlierReport[] = "complete\r\ncopied\t1\tstale.cfg\t\\mods.d\\stale.cfg\r\n";

ReportRun RunWithReport(const fs::path& root, const std::function<void()>& arm,
                        const std::string& device = R"({"entries": []})",
                        const fs::path& report = "report.txt") {
    WriteFileBytes(root / "device.json", device);
    WriteFileBytes(root / report, kEarlierReport);
    // As the tool's host paths have it, "\" between folders.
    std::u16string argument = report.u16string();
    std::replace(argument.begin(), argument.end(), u'/', u'\\');
    int status = -1;
    std::string said;
    {
        CapturedStdout error(2);
        // Armed at the uses of the report's own calls, past those of the
        // check of its path, which the run makes first.
        const auto armed = [&] {
            arm();
            testing_support::MoveArmedFaultsPast([&] { (void)MayWriteReportAt(argument.c_str()); });
        };
        status = RunInChild(root, armed, nullptr, {u"--report", argument}).ended;
        said = error.Take();
    }
    ReportRun run{said, status, std::nullopt, fs::exists(root / (report.string() + ".partial"))};
    if (fs::exists(root / report)) run.report = ReadFileBytes(root / report);
    return run;
}

struct ReportFault {
    const char* what;
    PlatformCall call;
    unsigned nth;
    int status;
    bool written;
    std::string said;  // standard error, whole
};

// Each host call of the report failing: a report that is not written is gone
// altogether, the earlier one with it, and said on standard error; the run
// goes on and ends with status 3. An earlier report that cannot be removed is
// said, as it is not this run's, and the rename replaces it; a leftover
// temporary file that cannot be removed changes nothing, and a follow-on
// status that cannot be read is a failed follow-on program.
TEST(ReportFaults, EachHostCallOfTheReportFailing) {
    const std::string not_written = "modcollect: the report report.txt was not written: its temporary file ";
    const ReportFault faults[] = {
        {"the earlier report not removed: said, and the rename replaces it", PlatformCall::DeleteFileW, 1, 0,
         true, "modcollect: the report report.txt of an earlier run could not be removed\r\n"},
        {"the search for a leftover temporary file failing: there is none", PlatformCall::DeleteFileW, 2, 0,
         true, ""},
        {"the temporary file not created", PlatformCall::CreateFileW, 1, 3, false,
         not_written + "report.txt.partial could not be created\r\n"},
        {"the temporary file not known", PlatformCall::GetFileInformationByHandle, 1, 3, false,
         not_written + "report.txt.partial could not be created\r\n"},
        {"its write failing", PlatformCall::WriteFile, 1, 3, false,
         not_written + "report.txt.partial could not be written\r\n"},
        {"its flush failing", PlatformCall::FlushFileBuffers, 1, 3, false,
         not_written + "report.txt.partial could not be flushed\r\n"},
        {"its close failing", PlatformCall::CloseHandle, 1, 3, false,
         not_written + "report.txt.partial could not be closed\r\n"},
        {"its rename failing", PlatformCall::MoveFileExW, 1, 3, false,
         not_written + "report.txt.partial could not be renamed over it\r\n"},
        {"the follow-on status not read", PlatformCall::GetExitCodeProcess, 1, 6, true,
         "modcollect: Trelvane.exe ended; its exit status could not be read\r\n"},
    };
    for (const ReportFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        TempDir root;
        fs::create_directory(root.Path() / "mods.d");
        const ReportRun run =
            RunWithReport(root.Path(), [&] { testing_support::FailPlatformCallAt(fault.call, fault.nth); });
        EXPECT_EQ(run.status, fault.status) << run.said;
        EXPECT_FALSE(run.partial_left);
        if (fault.written) {
            EXPECT_EQ(run.report, std::optional<std::string>("complete\r\n"));
        } else {
            EXPECT_EQ(run.report, std::nullopt);
        }
        EXPECT_EQ(run.said, fault.said);
    }
}

// A module file whose close fails after a whole copy is a failed write in the
// report too, with every byte it took, and the collection is incomplete.
TEST(ReportFaults, AHostFileThatFailsToCloseIsAFailedWrite) {
    TempDir root;
    fs::create_directory(root.Path() / "mods.d");
    const ReportRun run = RunWithReport(
        root.Path(), [] { testing_support::FailPlatformCallAt(PlatformCall::CloseHandle, 1); },
        R"({"entries": [{"name": "mods.d", "entries": [{"name": "a.cfg", "text": "abc"}]}]})");
    EXPECT_EQ(run.status, 4) << run.said;
    EXPECT_EQ(run.report,
              std::optional<std::string>("incomplete\r\nwrite-failed\t3\ta.cfg\t\\mods.d\\a.cfg\r\n"));
    EXPECT_EQ(run.said, "");
}

// SIGTERM right after a host call of the report: the run ends by it and
// leaves the report whole or none, and no temporary file; the earlier report
// is gone from the start.
TEST(ReportFaults, AnEndingSignalLeavesTheReportWholeOrNone) {
    const struct {
        const char* what;
        PlatformCall call;
        unsigned nth;
        bool written;
    } endings[] = {
        {"the earlier report just removed", PlatformCall::DeleteFileW, 1, false},
        {"a leftover temporary file just looked for", PlatformCall::DeleteFileW, 2, false},
        {"the temporary file just created", PlatformCall::CreateFileW, 1, false},
        {"the temporary file just known", PlatformCall::GetFileInformationByHandle, 1, false},
        {"the report just written into it", PlatformCall::WriteFile, 1, false},
        {"the report just flushed", PlatformCall::FlushFileBuffers, 1, false},
        {"the temporary file just closed, not yet renamed", PlatformCall::CloseHandle, 1, false},
        {"the report just renamed into place", PlatformCall::MoveFileExW, 1, true},
    };
    // Beside the working folder's report, one whose path takes far more
    // bytes than 260 units of three bytes each: the longest a POSIX path
    // may be is what open() takes.
    const std::string folder(200, 'f');
    const fs::path far = fs::path(folder) / folder / folder / folder / folder / "report.txt";
    ASSERT_GT(far.string().size(), 1000u);
    for (const fs::path& report : {fs::path("report.txt"), far}) {
        for (const auto& ending : endings) {
            SCOPED_TRACE(std::string(ending.what) + ", " + std::to_string(report.string().size()) + " bytes");
            TempDir root;
            fs::create_directory(root.Path() / "mods.d");
            fs::create_directories((root.Path() / report).parent_path());
            const ReportRun run = RunWithReport(
                root.Path(),
                [&] { testing_support::RaiseSignalAfterPlatformCall(ending.call, ending.nth, SIGTERM); },
                R"({"entries": []})", report);
            EXPECT_EQ(run.status, 1000 + SIGTERM);
            EXPECT_FALSE(run.partial_left);
            EXPECT_EQ(run.report, ending.written ? std::optional<std::string>("complete\r\n") : std::nullopt);
        }
    }
}

// A create refused access is tried again only where a removal may still be
// pending on that name: over a temporary file that an earlier run left, which
// was just removed, the report is written at the second create; with none
// there, the one refusal is final, and the report not written.
TEST(ReportFaults, ACreateRefusedAccessIsTriedAgainOnlyWhereANameWasJustRemoved) {
    for (const bool leftover : {true, false}) {
        SCOPED_TRACE(leftover ? "a leftover removed" : "none there");
        TempDir root;
        fs::create_directory(root.Path() / "mods.d");
        if (leftover) WriteFileBytes(root.Path() / "report.txt.partial", "complete\r\n");
        const ReportRun run = RunWithReport(root.Path(), [&] {
            testing_support::FailPlatformCallAt(PlatformCall::CreateFileW, 1);
            testing_support::FailCreatesWithError(ERROR_ACCESS_DENIED);
        });
        EXPECT_EQ(run.status, leftover ? 0 : 3) << run.said;
        EXPECT_FALSE(run.partial_left);
        EXPECT_EQ(run.report, leftover ? std::optional<std::string>("complete\r\n") : std::nullopt);
    }
}

// A second --report is a usage error, whatever its FILE: which of the two was
// meant cannot be known. Nothing is done: no earlier report removed, no
// connection asked for.
TEST(ReportFaults, ARepeatedReportOptionIsAUsageError) {
    TempDir root;
    fs::create_directory(root.Path() / "mods.d");
    WriteFileBytes(root.Path() / "device.json", R"({"entries": []})");
    WriteFileBytes(root.Path() / "first.txt", kEarlierReport);
    for (const std::u16string& second : {std::u16string(u"second.txt"), std::u16string(u"first.txt")}) {
        CapturedStdout error(2);
        const ChildRun run =
            RunInChild(root.Path(), [] {}, nullptr, {u"-v", u"--report", u"first.txt", u"--report", second});
        EXPECT_EQ(run.ended, 1);
        EXPECT_EQ(error.Take(),
                  "modcollect: --report repeats an option given before: each option may be given once\r\n");
        EXPECT_EQ(run.printed, "");
        EXPECT_EQ(ReadFileBytes(root.Path() / "first.txt"), kEarlierReport);
        EXPECT_FALSE(fs::exists(root.Path() / "second.txt"));
        EXPECT_FALSE(fs::exists(root.Path() / "trace.txt"));
    }
}

// Without --report nothing of the report is asked of the host, and nothing
// is said on standard error.
TEST(ReportFaults, WithoutTheOptionNoCallOfTheReportIsMade) {
    TempDir root;
    fs::create_directory(root.Path() / "mods.d");
    WriteFileBytes(root.Path() / "device.json", R"({"entries": [{"name": "mods.d", "entries": [
        {"name": "a.cfg", "text": "a"}, {"name": "b.cfg", "text": "b", "fail": "open"}]}]})");
    CapturedStdout error(2);
    const ChildRun run = RunInChild(
        root.Path(), [] {},
        [](int status) {
            return status == 0 && testing_support::PlatformCallUses(PlatformCall::MoveFileExW) == 0 &&
                           testing_support::PlatformCallUses(PlatformCall::GetExitCodeProcess) == 0
                       ? 0
                       : 3;
        });
    EXPECT_EQ(run.ended, 0);
    EXPECT_EQ(error.Take(), "");
    EXPECT_EQ(run.printed,
              kConnected + "\\mods.d\\a.cfg\r\n\\mods.d\\b.cfg\r\nUnable to open Windows CE file" + kStarted);
}

}  // namespace
