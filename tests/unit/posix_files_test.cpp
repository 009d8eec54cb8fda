// Host files as the transfer uses them: open without following, ask what
// opened, empty, write, close, delete.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/posix/handles.h"
#include "host/posix/identity.h"
#include "host/posix/sharing.h"
#include "tests/support/platform_faults.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

HANDLE CreateForWriting(const char16_t* name, DWORD disposition = CREATE_NEW,
                        DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                        DWORD access = GENERIC_WRITE) {
    return CreateFileW(name, access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
}

bool Write(HANDLE file, const std::string& bytes) {
    DWORD written = 12345;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return ok == TRUE && written == bytes.size();
}

// A file handle on a descriptor opened here: CreateFileW opens no device for
// writing, and the writes are tested on devices that show what reaches them.
HANDLE HandleOnDescriptor(int fd) {
    HANDLE handle = host_posix::NewHandle(host_posix::ObjectKind::File);
    if (handle != nullptr) host_posix::ObjectOf(handle, host_posix::ObjectKind::File)->fd = fd;
    return handle;
}

HANDLE WritingOnDevice(const char* path) {
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? INVALID_HANDLE_VALUE : HandleOnDescriptor(fd);
}

BY_HANDLE_FILE_INFORMATION InformationOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_EQ(GetFileInformationByHandle(file, &info), TRUE);
    return info;
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// A working directory with the host folder "mods.d", as a run has it.
class HostFiles : public testing::Test {
protected:
    HostFiles() : cwd_(dir_.Path()) { (void)fs::create_directory(dir_.Path() / "mods.d"); }

    fs::path Mods(const std::string& name) const { return dir_.Path() / "mods.d" / name; }

    // What the folder holds, each entry by name.
    std::vector<std::string> ModsNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.Path() / "mods.d"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    ScopedCwd cwd_;
};

TEST_F(HostFiles, CreatesTheFileInTheFolderWithTheBytesWritten) {
    const mode_t mask = umask(027);
    HANDLE file = CreateForWriting(u"mods.d\\a.cfg");
    (void)umask(mask);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Write(file, "first "));
    EXPECT_TRUE(Write(file, std::string("se\0cond\r\n", 9)));
    EXPECT_EQ(CloseHandle(file), TRUE);

    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), std::string("first se\0cond\r\n", 15));
    struct stat info {};
    ASSERT_EQ(stat(Mods("a.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // With no umask, all that the creation asks for shows: reading and
    // writing for everyone, as for any file a program creates.
    const mode_t previous = umask(0);
    file = CreateForWriting(u"mods.d\\b.cfg");
    (void)umask(previous);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    ASSERT_EQ(stat(Mods("b.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(HostFiles, NamesAreUtf8OnTheHost) {
    HANDLE file = CreateForWriting(u"mods.d\\\u00E9t\u00E9 \U0001F600.cfg");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_TRUE(fs::exists(Mods("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.cfg")));
}

// The open changes nothing of a file that is there; the end set at the start
// empties it.
TEST_F(HostFiles, AnExistingFileOpensAsItIsAndIsEmptiedByItsEnd) {
    WriteFileBytes(Mods("a.cfg"), std::string(10000, 'x'));
    HANDLE file = CreateForWriting(u"mods.d\\a.cfg", OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const BY_HANDLE_FILE_INFORMATION opened = InformationOf(file);
    EXPECT_EQ(opened.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(opened.nFileSizeLow, 10000u);
    EXPECT_EQ(opened.nNumberOfLinks, 1u);
    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), std::string(10000, 'x'));
    EXPECT_EQ(SetEndOfFile(file), TRUE);
    EXPECT_EQ(InformationOf(file).nFileSizeLow, 0u);
    EXPECT_TRUE(Write(file, "new"));
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), "new");

    // Set after writing, the end follows the bytes written.
    WriteFileBytes(Mods("a.cfg"), std::string(10000, 'x'));
    file = CreateForWriting(u"mods.d\\a.cfg", OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Write(file, "first "));
    EXPECT_TRUE(Write(file, "second"));
    EXPECT_EQ(SetEndOfFile(file), TRUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), "first second");
}

// A file past 4 GiB tells its size whole: the high half is what tells a file
// of 4 GiB from an empty one, which the copy would not empty first.
TEST_F(HostFiles, ASizePastFourGiBIsToldWhole) {
    testing_support::ScopedLargeFiles large;
    for (const std::uint64_t size : {std::uint64_t{4} << 30, (std::uint64_t{12} << 30) + 5}) {
        SCOPED_TRACE(size);
        WriteFileBytes(Mods("a.cfg"), "an older copy");
        fs::resize_file(Mods("a.cfg"), size);  // sparse: no room taken
        HANDLE file = CreateForWriting(u"mods.d\\a.cfg", OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const BY_HANDLE_FILE_INFORMATION opened = InformationOf(file);
        EXPECT_EQ(opened.nFileSizeHigh, static_cast<DWORD>(size >> 32));
        EXPECT_EQ(opened.nFileSizeLow, static_cast<DWORD>(size));
        EXPECT_EQ(CloseHandle(file), TRUE);
        fs::remove(Mods("a.cfg"));
    }
}

// An end that the system refuses to set (here on a descriptor open for
// reading only) is a failure at once, not tried again.
TEST_F(HostFiles, AnEndThatCannotBeSetFails) {
    WriteFileBytes(Mods("a.cfg"), "kept");
    const int fd = open(Mods("a.cfg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HANDLE file = HandleOnDescriptor(fd);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(SetEndOfFile(file), FALSE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), "kept");
}

TEST_F(HostFiles, CreateNewFailsWhereTheNameIsTaken) {
    WriteFileBytes(Mods("a.cfg"), "kept");
    fs::create_symlink("a.cfg", Mods("link.cfg"));
    fs::create_symlink("nowhere.cfg", Mods("dangling.cfg"));
    for (const char16_t* taken : {u"mods.d\\a.cfg", u"mods.d\\link.cfg", u"mods.d\\dangling.cfg"}) {
        EXPECT_EQ(CreateForWriting(taken, CREATE_NEW), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), "kept");
    EXPECT_EQ(ModsNames(), (std::vector<std::string>{"a.cfg", "dangling.cfg", "link.cfg"}));
    HANDLE file = CreateForWriting(u"mods.d\\new.cfg", CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_TRUE(fs::is_regular_file(Mods("new.cfg")));
}

// Whatever a link leads to, a file, nothing or a FIFO, it is never written:
// the open gives the link itself, which takes no write, or fails.
TEST_F(HostFiles, ALinkIsNeverFollowed) {
    WriteFileBytes(dir_.Path() / "target.bin", "old contents");
    ASSERT_EQ(mkfifo((dir_.Path() / "pipe").c_str(), 0600), 0);
    const int reading = open((dir_.Path() / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    fs::create_symlink("../target.bin", Mods("link.cfg"));
    fs::create_symlink("../nowhere.bin", Mods("dangling.cfg"));
    fs::create_symlink("../pipe", Mods("fifo.cfg"));
    for (const char16_t* link : {u"mods.d\\link.cfg", u"mods.d\\dangling.cfg", u"mods.d\\fifo.cfg"}) {
        SCOPED_TRACE(fs::path(std::u16string(link)).string());
        EXPECT_EQ(CreateForWriting(link, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(CreateForWriting(link, CREATE_NEW), INVALID_HANDLE_VALUE);
        HANDLE file = CreateForWriting(link, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(InformationOf(file).dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
        EXPECT_EQ(InformationOf(file).nNumberOfLinks, 1u);
        EXPECT_FALSE(Write(file, "via link"));
        EXPECT_EQ(SetEndOfFile(file), FALSE);
        EXPECT_EQ(CloseHandle(file), TRUE);
    }
    EXPECT_EQ(ReadFileBytes(dir_.Path() / "target.bin"), "old contents");
    EXPECT_FALSE(fs::exists(dir_.Path() / "nowhere.bin"));
    char byte;
    EXPECT_LE(read(reading, &byte, 1), 0) << "something was written into the FIFO";
    (void)close(reading);
    EXPECT_EQ(ModsNames(), (std::vector<std::string>{"dangling.cfg", "fifo.cfg", "link.cfg"}));
    EXPECT_TRUE(fs::is_symlink(Mods("link.cfg")));
}

TEST_F(HostFiles, HardLinksShowAsOneFileOfTwoNames) {
    WriteFileBytes(Mods("a.cfg"), "shared");
    fs::create_hard_link(Mods("a.cfg"), Mods("b.cfg"));
    HANDLE first = CreateForWriting(u"mods.d\\a.cfg", OPEN_EXISTING);
    HANDLE second = CreateForWriting(u"mods.d\\b.cfg", OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    const BY_HANDLE_FILE_INFORMATION a = InformationOf(first);
    const BY_HANDLE_FILE_INFORMATION b = InformationOf(second);
    EXPECT_EQ(a.nNumberOfLinks, 2u);
    EXPECT_EQ(a.dwVolumeSerialNumber, b.dwVolumeSerialNumber);
    EXPECT_EQ(FileIndex(a), FileIndex(b));
    EXPECT_EQ(CloseHandle(first), TRUE);
    EXPECT_EQ(CloseHandle(second), TRUE);
    EXPECT_EQ(ReadFileBytes(Mods("b.cfg")), "shared");
}

// An open for no access only asks what is there: links and folders included,
// nothing followed, nothing created or changed.
TEST_F(HostFiles, AnOpenForNoAccessAsksWhatTheEntryIs) {
    WriteFileBytes(Mods("a.cfg"), "kept");
    fs::create_symlink("a.cfg", Mods("link.cfg"));
    (void)fs::create_directory(Mods("sub"));
    const struct {
        const char16_t* name;
        DWORD attributes;
    } entries[] = {{u"mods.d\\a.cfg", FILE_ATTRIBUTE_NORMAL},
                   {u"mods.d\\link.cfg", FILE_ATTRIBUTE_REPARSE_POINT},
                   {u"mods.d\\sub", FILE_ATTRIBUTE_DIRECTORY}};
    for (const auto& entry : entries) {
        HANDLE asked = CreateForWriting(entry.name, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
        ASSERT_NE(asked, INVALID_HANDLE_VALUE);
        EXPECT_EQ(InformationOf(asked).dwFileAttributes, entry.attributes);
        EXPECT_FALSE(Write(asked, "x"));
        EXPECT_EQ(CloseHandle(asked), TRUE);
    }
    EXPECT_EQ(CreateForWriting(u"mods.d\\missing.cfg", OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileBytes(Mods("a.cfg")), "kept");
    EXPECT_EQ(ModsNames(), (std::vector<std::string>{"a.cfg", "link.cfg", "sub"}));
}

// Without FILE_FLAG_OPEN_REPARSE_POINT the open for no access reaches what a
// link leads to, as Windows does, folders included: the identity by which a
// path is told from the tool's own files wherever a link leads.
TEST_F(HostFiles, AnOpenForNoAccessWithoutTheReparseFlagFollowsALink) {
    WriteFileBytes(Mods("a.cfg"), "kept");
    fs::create_symlink("a.cfg", Mods("link.cfg"));
    fs::create_symlink("mods.d", dir_.Path() / "folder-link");
    fs::create_symlink("missing.cfg", Mods("dangling.cfg"));
    const auto identity = [](const char16_t* name) {
        HostFileIdentity found;
        return IdentityOfWhatPathLeadsTo(name, found) ? std::optional<HostFileIdentity>(found) : std::nullopt;
    };
    ASSERT_TRUE(identity(u"mods.d\\a.cfg"));
    EXPECT_EQ(identity(u"mods.d\\link.cfg"), identity(u"mods.d\\a.cfg"));
    ASSERT_TRUE(identity(u"mods.d"));
    EXPECT_EQ(identity(u"folder-link"), identity(u"mods.d"));
    EXPECT_EQ(identity(u"mods.d\\dangling.cfg"), std::nullopt);
    HANDLE asked = CreateForWriting(u"folder-link", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    ASSERT_NE(asked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(InformationOf(asked).dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(CloseHandle(asked), TRUE);
    EXPECT_EQ(ModsNames(), (std::vector<std::string>{"a.cfg", "dangling.cfg", "link.cfg"}));
}

void NoteTurnedAway(const void* holder, const HostFileIdentity& /*file*/, const char* path) {
    static_cast<std::vector<std::string>*>(const_cast<void*>(holder))->push_back(path);
}

// A file this process holds against writers opens for no writer, by any name
// or path, until it is let go; the holder is told of each one turned away.
TEST_F(HostFiles, AFileHeldAgainstWritersDoesNotOpenForWriting) {
    WriteFileBytes(dir_.Path() / "held.bin", "the device's own");
    fs::create_hard_link(dir_.Path() / "held.bin", Mods("hard.cfg"));
    fs::create_directory_symlink("..", Mods("up"));
    struct stat held {};
    ASSERT_EQ(stat((dir_.Path() / "held.bin").c_str(), &held), 0);
    std::vector<std::string> turned_away;
    ASSERT_TRUE(
        host_posix::GuardAgainstWriters(&turned_away, {host_posix::IdentityOf(held)}, NoteTurnedAway));
    EXPECT_EQ(CreateForWriting(u"mods.d\\hard.cfg", OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateForWriting(u"mods.d\\up\\held.bin", OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(turned_away, (std::vector<std::string>{"mods.d/hard.cfg", "mods.d/up/held.bin"}));
    HANDLE other = CreateForWriting(u"mods.d\\other.cfg");
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(other), TRUE);
    EXPECT_EQ(ReadFileBytes(dir_.Path() / "held.bin"), "the device's own");

    host_posix::ReleaseAgainstWriters(&turned_away);
    HANDLE file = CreateForWriting(u"mods.d\\hard.cfg", OPEN_EXISTING);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(turned_away.size(), 2u);
}

struct OpenFailure {
    const char* what;
    std::u16string name;
    DWORD access;
    DWORD disposition;
};

const OpenFailure kOpenFailures[] = {
    {"missing_folder", u"absent\\a.cfg", GENERIC_WRITE, CREATE_NEW},
    {"missing_file", u"mods.d\\a.cfg", GENERIC_WRITE, OPEN_EXISTING},
    {"directory_in_place_of_the_file", u"mods.d\\sub", GENERIC_WRITE, OPEN_EXISTING},
    {"new_file_in_place_of_a_directory", u"mods.d\\sub", GENERIC_WRITE, CREATE_NEW},
    {"link_to_a_directory_in_place_of_the_file", u"mods.d\\sub-link", GENERIC_WRITE, OPEN_EXISTING},
    {"lone_high_surrogate", u"mods.d\\a\xD800.cfg", GENERIC_WRITE, CREATE_NEW},
    {"lone_low_surrogate", u"mods.d\\a\xDC00.cfg", GENERIC_WRITE, CREATE_NEW},
    {"high_surrogate_at_the_end", u"mods.d\\a.cfg\xDBFF", GENERIC_WRITE, CREATE_NEW},
    {"empty_name", u"", GENERIC_WRITE, CREATE_NEW},
    {"read_access", u"mods.d\\a.cfg", GENERIC_READ, CREATE_NEW},
    {"read_write_access", u"mods.d\\a.cfg", GENERIC_READ | GENERIC_WRITE, CREATE_NEW},
    {"open_always", u"mods.d\\a.cfg", GENERIC_WRITE, OPEN_ALWAYS},
    {"create_always", u"mods.d\\a.cfg", GENERIC_WRITE, CREATE_ALWAYS},
    {"no_access_creating", u"mods.d\\a.cfg", 0, CREATE_NEW},
};

class HostFileOpenFailure : public HostFiles, public testing::WithParamInterface<OpenFailure> {};

TEST_P(HostFileOpenFailure, FailsAndCreatesNothing) {
    (void)fs::create_directory(Mods("sub"));
    fs::create_directory_symlink("sub", Mods("sub-link"));
    HANDLE file = CreateForWriting(GetParam().name.c_str(), GetParam().disposition,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, GetParam().access);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ModsNames(), (std::vector<std::string>{"sub", "sub-link"}));
    EXPECT_TRUE(fs::is_empty(Mods("sub")));
}

INSTANTIATE_TEST_SUITE_P(HostFiles, HostFileOpenFailure, testing::ValuesIn(kOpenFailures),
                         [](const testing::TestParamInfo<OpenFailure>& info) { return info.param.what; });

// /dev/full fails every write that reaches it, so it shows which ones do.
TEST_F(HostFiles, WritesThatReachAFullDeviceFail) {
    HANDLE file = WritingOnDevice("/dev/full");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 99;
    EXPECT_EQ(WriteFile(file, "data", 4, &written, nullptr), FALSE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(CloseHandle(file), TRUE);
}

TEST_F(HostFiles, WritingNothingSucceedsWithoutTouchingTheFile) {
    HANDLE file = WritingOnDevice("/dev/full");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 99;
    EXPECT_EQ(WriteFile(file, "data", 0, &written, nullptr), TRUE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(CloseHandle(file), TRUE);
}

TEST_F(HostFiles, ALargeWriteIsComplete) {
    std::string data(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
    HANDLE file = CreateForWriting(u"mods.d\\big.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Write(file, data));
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_TRUE(ReadFileBytes(Mods("big.bin")) == data);
}

void OnAlarm(int) {}

// A terminal with a slow reader and a timer that keeps interrupting: the
// writes see EINTR and short counts, and every byte must still arrive once.
TEST_F(HostFiles, InterruptedAndShortWritesAreContinued) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // Held open for the whole test, and raw, so that the bytes pass unchanged.
    const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(held, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(held, TCSANOW, &raw), 0);
    const std::string data = testing_support::GeneratedBytes(4 * 1024 * 1024);

    sigset_t alarm_only;
    (void)sigemptyset(&alarm_only);
    (void)sigaddset(&alarm_only, SIGALRM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        int reads = 0;
        pollfd ready{master, POLLIN, 0};
        // Until every byte is in, or nothing more comes for a while.
        while (received.size() < data.size() && poll(&ready, 1, 5000) > 0) {
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) break;
            received.append(chunk, static_cast<std::size_t>(got));
            if (++reads % 4 == 0) usleep(1000);
        }
    });
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr), 0);

    struct sigaction on_alarm {};
    on_alarm.sa_handler = OnAlarm;  // no SA_RESTART
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &previous), 0);
    const itimerval every_ms{{0, 500}, {0, 500}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

    HANDLE file = WritingOnDevice(terminal.c_str());
    const bool written = file != INVALID_HANDLE_VALUE && Write(file, data);

    const itimerval off{};
    (void)setitimer(ITIMER_REAL, &off, nullptr);
    (void)sigaction(SIGALRM, &previous, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_EQ(CloseHandle(file), TRUE);
    }
    reader.join();
    (void)close(held);
    (void)close(master);
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

// A FIFO, a socket or a device node under a module's name is never opened
// for writing: asked for as itself, it opens for no access and shows as a
// reparse point, as Windows' Linux subsystem stores such entries, so that the
// transfer replaces it as it does a link; asked for otherwise, or created
// anew, it does not open. The open returns at once and leaves the folder as
// it was, whether or not anything reads the FIFO.
TEST_F(HostFiles, AFifoASocketOrADeviceNodeIsNeverOpenedForWriting) {
    ASSERT_EQ(mkfifo(Mods("pipe.cfg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Mods("read.cfg").c_str(), 0600), 0);
    const int reading = open(Mods("read.cfg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = Mods("socket.cfg").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 1), 0);

    const struct {
        const char* what;
        const char16_t* name;
    } refused[] = {
        {"a FIFO that nothing reads", u"mods.d\\pipe.cfg"}, {"a FIFO with a reader", u"mods.d\\read.cfg"},
        {"a listening socket", u"mods.d\\socket.cfg"},      {"a device that takes every write", u"/dev/null"},
        {"a device that fails every write", u"/dev/full"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        HANDLE itself = CreateForWriting(c.name, OPEN_EXISTING);
        ASSERT_NE(itself, INVALID_HANDLE_VALUE);
        EXPECT_EQ(InformationOf(itself).dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
        DWORD written = 99;
        EXPECT_EQ(WriteFile(itself, "x", 1, &written, nullptr), FALSE);
        EXPECT_EQ(CloseHandle(itself), TRUE);
        EXPECT_EQ(CreateForWriting(c.name, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), INVALID_HANDLE_VALUE);
        EXPECT_EQ(CreateForWriting(c.name, CREATE_NEW), INVALID_HANDLE_VALUE);
    }
    char byte;
    EXPECT_LE(read(reading, &byte, 1), 0) << "something was written into the FIFO";
    (void)close(reading);
    (void)close(listening);
    EXPECT_EQ(ModsNames(), (std::vector<std::string>{"pipe.cfg", "read.cfg", "socket.cfg"}));
    EXPECT_TRUE(fs::is_fifo(Mods("pipe.cfg")));
    EXPECT_TRUE(fs::is_fifo(Mods("read.cfg")));
    EXPECT_TRUE(fs::is_socket(Mods("socket.cfg")));
}

// Whether the name opens for writing, as it is or created anew; what opened
// is written, as the copy would, and closed.
bool OpensForWriting(const char16_t* name) {
    for (const DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{CREATE_NEW}}) {
        HANDLE file = CreateForWriting(name, disposition);
        if (file != INVALID_HANDLE_VALUE) {
            (void)WriteFile(file, "x", 1, nullptr, nullptr);
            (void)CloseHandle(file);
            return true;
        }
    }
    return false;
}

// A file mounted over a module's name belongs elsewhere: the name is a mount
// point, which does not open for writing, neither as it is nor replaced, and
// the mounted file keeps its bytes. Mounts need root, in a mount namespace of
// a child's own, so that the mount ends with it.
TEST_F(HostFiles, ANameThatIsAMountPointDoesNotOpenForWriting) {
    if (geteuid() != 0) GTEST_SKIP() << "mounts need root";
    WriteFileBytes(dir_.Path() / "outside.bin", "kept");
    WriteFileBytes(Mods("mounted.cfg"), "under the mount");
    const int ended = testing_support::InChild([&] {
        if (unshare(CLONE_NEWNS) != 0) return 2;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
        if (mount((dir_.Path() / "outside.bin").c_str(), Mods("mounted.cfg").c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
            return 4;
        if (OpensForWriting(u"mods.d\\mounted.cfg")) return 5;
        return 0;
    });
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(ReadFileBytes(dir_.Path() / "outside.bin"), "kept");
}

// Where the kernel tells nothing of mounts (Linux before 5.8), a mount shows
// by its device alone: a file of another file system mounted over a module's
// name does not open for writing, neither as it is nor replaced, and keeps its
// bytes, while the folder's own file still opens. Both file systems are
// tmpfs, so that their devices differ in the minor number alone. Root, in a
// mount namespace of a child's own, as above.
TEST_F(HostFiles, BeforeLinux58AFileOfAnotherFileSystemMountedOverTheNameDoesNotOpen) {
    if (geteuid() != 0) GTEST_SKIP() << "mounts need root";
    const fs::path other = dir_.Path() / "other";
    (void)fs::create_directory(other);
    const int ended = testing_support::InChild([&] {
        if (unshare(CLONE_NEWNS) != 0) return 2;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
        if (mount("modcollect-test", Mods("").c_str(), "tmpfs", 0, nullptr) != 0 ||
            mount("modcollect-test", other.c_str(), "tmpfs", 0, nullptr) != 0)
            return 4;
        WriteFileBytes(Mods("mounted.cfg"), "under the mount");
        WriteFileBytes(Mods("own.cfg"), "the folder's own");
        WriteFileBytes(other / "outside.bin", "kept");
        if (mount((other / "outside.bin").c_str(), Mods("mounted.cfg").c_str(), nullptr, MS_BIND, nullptr) !=
            0)
            return 5;
        testing_support::AnswerStatxAsBeforeLinux58();
        if (OpensForWriting(u"mods.d\\mounted.cfg")) return 6;
        if (ReadFileBytes(other / "outside.bin") != "kept") return 7;
        HANDLE own = CreateForWriting(u"mods.d\\own.cfg", OPEN_EXISTING);
        if (own == INVALID_HANDLE_VALUE) return 8;
        const bool written = Write(own, "new");
        (void)CloseHandle(own);
        return written ? 0 : 9;
    });
    EXPECT_EQ(ended, 0);
}

// A read-only file is one without a write permission bit, as Windows reads
// the attribute, and it does not open for writing, also for root, whom the
// permission check would let through; its bytes stay. A file that only its
// owner may not write is not read-only.
TEST_F(HostFiles, AFileWithoutAWritePermissionBitIsReadOnlyForEveryone) {
    WriteFileBytes(Mods("locked.cfg"), "kept");
    ASSERT_EQ(chmod(Mods("locked.cfg").c_str(), 0444), 0);
    WriteFileBytes(Mods("group.cfg"), "group");
    ASSERT_EQ(chmod(Mods("group.cfg").c_str(), 0464), 0);
    HANDLE locked = CreateForWriting(u"mods.d\\locked.cfg", OPEN_EXISTING);
    EXPECT_EQ(locked, INVALID_HANDLE_VALUE);
    if (locked != INVALID_HANDLE_VALUE) (void)CloseHandle(locked);
    EXPECT_EQ(ReadFileBytes(Mods("locked.cfg")), "kept");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(u"mods.d\\locked.cfg", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
    (void)FindClose(search);

    HANDLE asked = CreateFileW(u"mods.d\\locked.cfg", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(asked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(InformationOf(asked).dwFileAttributes, FILE_ATTRIBUTE_READONLY);
    (void)CloseHandle(asked);

    if (geteuid() == 0) {
        // Root may write the group's file as anyone's.
        HANDLE group = CreateForWriting(u"mods.d\\group.cfg", OPEN_EXISTING);
        EXPECT_NE(group, INVALID_HANDLE_VALUE);
        if (group != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(InformationOf(group).dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
            (void)CloseHandle(group);
        }
    }
}

TEST_F(HostFiles, DeleteRemovesAFileAndFailsOnWhatIsNotOne) {
    WriteFileBytes(Mods("a.cfg"), "x");
    (void)fs::create_directory(Mods("sub"));
    EXPECT_EQ(DeleteFileW(u"mods.d\\a.cfg"), TRUE);
    EXPECT_FALSE(fs::exists(Mods("a.cfg")));
    EXPECT_EQ(DeleteFileW(u"mods.d\\a.cfg"), FALSE);
    EXPECT_EQ(DeleteFileW(u"mods.d\\sub"), FALSE);
    EXPECT_EQ(DeleteFileW(u"mods.d\\a\xD800"), FALSE);
    EXPECT_TRUE(fs::is_directory(Mods("sub")));
}

TEST(HostHandles, WhatIsNoOpenFileIsRefused) {
    DWORD written = 0;
    EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    EXPECT_EQ(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr), FALSE);
    EXPECT_EQ(WriteFile(nullptr, "x", 1, &written, nullptr), FALSE);
}

}  // namespace
