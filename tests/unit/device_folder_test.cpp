// Folder mode: a host folder as the device's tree, read through the exported
// operations. What the device shows of the folder, in which order, and that
// no text the tool could send reaches outside it.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/rapi.h"
#include "host/host.h"
#include "host/utf16.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

struct Listed {
    std::string name;  // UTF-8, for readable failures
    DWORD attributes;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& entry) {
    return out << "{" << entry.name << ", 0x" << std::hex << entry.attributes << std::dec << "}";
}

// Root passes permission checks; for the scope this thread does not, so a
// folder without permissions is really unreadable.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (lowered_) (void)syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool lowered_ = false;
};

// Takes every permission from a path for the scope.
class Unreadable {
public:
    explicit Unreadable(fs::path path) : path_(std::move(path)) { fs::permissions(path_, fs::perms::none); }
    ~Unreadable() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;

private:
    fs::path path_;
};

class FolderDeviceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::create_directory(root_)); }
    void TearDown() override { (void)CeRapiUninit(); }

    void Put(const std::string& relative, const std::string& bytes = "") {
        WriteFileBytes(root_ / relative, bytes);
    }
    void Folder(const std::string& relative) { ASSERT_TRUE(fs::create_directories(root_ / relative)); }

    std::optional<std::vector<Listed>> List(const std::u16string& pattern) {
        DWORD count = 0;
        LPCE_FIND_DATA array = nullptr;
        if (!CeFindAllFiles(pattern.c_str(), 0x81, &count, &array)) return std::nullopt;
        std::vector<Listed> entries;
        for (DWORD i = 0; i < count; ++i)
            entries.push_back({*utf16::ToUtf8(array[i].cFileName), array[i].dwFileAttributes});
        if (count == 0) {
            EXPECT_EQ(array, nullptr);
        } else {
            EXPECT_EQ(CeRapiFreeBuffer(array), S_OK);
        }
        return entries;
    }

    HANDLE Open(const std::u16string& path) {
        return CeCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // The sizes each read delivered and the bytes; none when something fails.
    std::optional<std::string> ReadAll(const std::u16string& path, DWORD request,
                                       std::vector<DWORD>* sizes = nullptr) {
        const HANDLE file = Open(path);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        std::string bytes;
        std::vector<char> buffer(request);
        DWORD got = 0;
        do {
            if (!CeReadFile(file, buffer.data(), request, &got, nullptr)) {
                (void)CeCloseHandle(file);
                return std::nullopt;
            }
            if (sizes) sizes->push_back(got);
            bytes.append(buffer.data(), got);
        } while (got != 0);
        EXPECT_TRUE(CeCloseHandle(file));
        return bytes;
    }

    TempDir dir_;
    fs::path root_ = dir_.Path() / "device";
    ScopedEnv device_env_{"MODCOLLECT_DEVICE", root_.string()};
    ScopedEnv trace_env_{"MODCOLLECT_DEVICE_TRACE", (dir_.Path() / "trace.txt").string()};
    ScopedEnv latency_env_{"MODCOLLECT_DEVICE_LATENCY_US", std::nullopt};
};

TEST_F(FolderDeviceTest, ListsByUtf16UnitsWithFolderAttributes) {
    // U+1F600 is a surrogate pair (D83D DE00) and so sorts before U+E000 and
    // U+FFFD, unlike in UTF-8 byte or code point order.
    for (const char* name : {"b", "a", "B", "\xEE\x80\x80", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80"}) Put(name);
    Folder("c");
    Folder("sub/inner");
    Put("sub/file", "x");
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{"B", 0x80},
                                                 {"a", 0x80},
                                                 {"b", 0x80},
                                                 {"c", 0x10},
                                                 {"sub", 0x10},
                                                 {"\xF0\x9F\x98\x80", 0x80},
                                                 {"\xEE\x80\x80", 0x80},
                                                 {"\xEF\xBF\xBD", 0x80}}));
    EXPECT_EQ(List(u"\\sub\\*"), (std::vector<Listed>{{"file", 0x80}, {"inner", 0x10}}));
    EXPECT_EQ(List(u"\\sub\\inner\\*"), std::vector<Listed>{});
    EXPECT_EQ(List(u"\\c\\*"), std::vector<Listed>{});
}

TEST_F(FolderDeviceTest, ShowsOnlyFoldersAndFilesTheDeviceCanName) {
    Folder("d");
    Put("f");
    Put("valid \xF0\x9F\x98\x80");
    fs::create_symlink(root_ / "f", root_ / "link-to-file");
    fs::create_directory_symlink(root_ / "d", root_ / "link-to-folder");
    fs::create_symlink(root_ / "missing", root_ / "dangling");
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    Put("back\\slash");
    const char* invalid[] = {
        "\x80",              // a lone continuation byte
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE2\x82",          // cut short
        "\xFF",
    };
    for (const char* name : invalid) Put(std::string("bad") + name);
    Folder(std::string("bad-folder\xC3"));
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(List(u"\\*"),
              (std::vector<Listed>{{"d", 0x10}, {"f", 0x80}, {"valid \xF0\x9F\x98\x80", 0x80}}));
}

TEST_F(FolderDeviceTest, LinksAreNotFollowed) {
    Folder("d");
    Put("d/inner", "x");
    fs::create_directory_symlink(root_ / "d", root_ / "link");
    fs::create_symlink(root_ / "d" / "inner", root_ / "d" / "inner-link");
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(List(u"\\link\\*"), std::nullopt);
    EXPECT_EQ(Open(u"\\link\\inner"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(u"\\d\\inner-link"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(u"\\d\\inner", 16), "x");
}

TEST_F(FolderDeviceTest, RefusesTextsThatNameNothingInTheFolder) {
    Folder("d/e");
    Put("d/f", "inside");
    WriteFileBytes(dir_.Path() / "outside", "outside");
    ASSERT_EQ(CeRapiInit(), S_OK);
    for (const char16_t* pattern :
         {u"\\..\\*", u"\\.\\*", u"\\d\\..\\*", u"\\d\\.\\e\\*", u"\\\\*", u"\\d\\\\*", u"d\\*", u"\\d",
          u"\\d\\", u"\\d*", u"\\d\\*x", u"\\d/e\\*", u"\\d\\f\\*", u"\\D\\*", u"*", u""}) {
        SCOPED_TRACE(*utf16::ToUtf8(pattern));
        EXPECT_EQ(List(pattern), std::nullopt);
    }
    const char16_t lone[] = {u'\\', 0xDC00, u'\\', u'*', 0};
    EXPECT_EQ(List(lone), std::nullopt);
    for (const char16_t* path :
         {u"\\..\\outside", u"\\d\\..\\..\\outside", u"\\d/../../outside", u"\\d\\.\\f", u"\\d\\\\f",
          u"\\d\\f\\", u"d\\f", u"\\d", u"\\d\\", u"\\d\\e", u"\\", u""}) {
        SCOPED_TRACE(*utf16::ToUtf8(path));
        EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(List(u"\\d\\*"), (std::vector<Listed>{{"e", 0x10}, {"f", 0x80}}));
    EXPECT_EQ(ReadAll(u"\\d\\f", 64), "inside");
}

TEST_F(FolderDeviceTest, ReadsTheLiveTreeInRequests) {
    std::string bytes(10000, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 7919) >> 3);
    Put("data", bytes);
    Put("empty");
    ASSERT_EQ(CeRapiInit(), S_OK);
    std::vector<DWORD> sizes;
    EXPECT_EQ(ReadAll(u"\\data", 4096, &sizes), bytes);
    EXPECT_EQ(sizes, (std::vector<DWORD>{4096, 4096, 1808, 0}));
    EXPECT_EQ(ReadAll(u"\\empty", 4096), "");

    // Changed after the connection opened: the device shows the folder as it is now.
    ASSERT_TRUE(fs::remove(root_ / "empty"));
    Folder("later");
    Put("later/new", "fresh");
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{"data", 0x80}, {"later", 0x10}}));
    EXPECT_EQ(ReadAll(u"\\later\\new", 4096), "fresh");
    EXPECT_EQ(Open(u"\\empty"), INVALID_HANDLE_VALUE);
}

// The device reads ahead of the tool's requests; no request size and no file
// size around the read-ahead's edges may lose, repeat or reorder a byte.
TEST_F(FolderDeviceTest, EveryByteArrivesOnceWhateverTheRequestAndTheFileSize) {
    const std::size_t sizes[] = {65535, 65536, 65537, 200000};
    // 'f', a char, not "f": at -O3 GCC 12 reports a false -Wrestrict overlap
    // inside libstdc++ for a one-letter literal + a string rvalue (GCC bug 105329).
    for (const std::size_t size : sizes) {
        std::string bytes(size, '\0');
        for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 2654435761u) >> 13);
        Put('f' + std::to_string(size), bytes);
    }
    ASSERT_EQ(CeRapiInit(), S_OK);
    for (const std::size_t size : sizes)
        for (const DWORD request : {1u, 4096u, 5000u, 70000u}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", request " + std::to_string(request));
            const std::u16string name = u"\\f" + *utf16::FromUtf8(std::to_string(size));
            std::vector<DWORD> delivered;
            EXPECT_EQ(ReadAll(name, request, &delivered),
                      ReadFileBytes(root_ / ('f' + std::to_string(size))));
            for (std::size_t i = 0; i + 1 < delivered.size(); ++i) EXPECT_GT(delivered[i], 0u);
        }
}

TEST_F(FolderDeviceTest, AFifoIsNeitherListedNorOpened) {
    ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
    Put("file", "x");
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{"file", 0x80}}));
    EXPECT_EQ(Open(u"\\pipe"), INVALID_HANDLE_VALUE) << "opening a FIFO would wait for a writer";
}

TEST_F(FolderDeviceTest, AFolderSwappedForALinkAfterConnectingIsRefused) {
    Folder("d");
    Put("d/f", "inside");
    Folder("elsewhere");
    Put("elsewhere/f", "outside");
    ASSERT_EQ(CeRapiInit(), S_OK);
    fs::remove_all(root_ / "d");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "d");
    EXPECT_EQ(List(u"\\d\\*"), std::nullopt);
    EXPECT_EQ(Open(u"\\d\\f"), INVALID_HANDLE_VALUE);
}

// However the working folder's mods.d comes to reach the file the device is
// reading, the tool's open for writing is turned away, with one line that
// says why, and the file keeps its bytes; once the device has let it go, it
// opens again.
TEST_F(FolderDeviceTest, AFileBeingReadOpensForNoWriter) {
    Folder("mods.d");
    Put("mods.d/a.cfg", "the device's own");
    const fs::path work = dir_.Path() / "work";
    ASSERT_TRUE(fs::create_directory(work));
    const ScopedCwd cwd(work);
    ASSERT_EQ(CeRapiInit(), S_OK);
    // After the connection's check: mods.d becomes a link into the device,
    // and a second mods.d a hard link of the file.
    fs::create_directory_symlink(root_ / "mods.d", work / "mods.d");
    ASSERT_TRUE(fs::create_directory(work / "copy"));
    fs::create_hard_link(root_ / "mods.d" / "a.cfg", work / "copy" / "a.cfg");
    const auto open_for_writing = [](const char16_t* path) {
        return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };

    const HANDLE device_file = Open(u"\\mods.d\\a.cfg");
    ASSERT_NE(device_file, INVALID_HANDLE_VALUE);
    const struct {
        const char16_t* path;
        const char* host;
    } writers[] = {{u"mods.d\\a.cfg", "mods.d/a.cfg"}, {u"copy\\a.cfg", "copy/a.cfg"}};
    for (const auto& writer : writers) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_for_writing(writer.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(
            testing::internal::GetCapturedStderr(),
            std::string("modcollect device: ") + writer.host +
                " was not opened for writing: it is the device file \\mods.d\\a.cfg, which is being read\n");
    }
    EXPECT_EQ(ReadFileBytes(root_ / "mods.d" / "a.cfg"), "the device's own");
    EXPECT_TRUE(CeCloseHandle(device_file));

    // Read or not, it is a file of the device for the whole connection; a
    // file of the host's own still opens.
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_for_writing(u"copy\\a.cfg"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "modcollect device: copy/a.cfg was not opened for writing: it is the device file \\mods.d\\a.cfg\n");
    EXPECT_EQ(ReadFileBytes(root_ / "mods.d" / "a.cfg"), "the device's own");
    const HANDLE own = CreateFileW(u"copy\\own.cfg", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(own, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(own), TRUE);

    // Once the connection is closed the folder is no device any more.
    EXPECT_EQ(CeRapiUninit(), S_OK);
    const HANDLE host_file = open_for_writing(u"copy\\a.cfg");
    EXPECT_NE(host_file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(host_file), TRUE);
}

// Two module directories with a file of one name, and a mods.d that comes to
// lead to the first, after the connection's check: the second file is never
// written into the first, whether the first is being read or not. Every file
// of the device folder keeps its bytes.
TEST_F(FolderDeviceTest, NoFileOfTheDeviceOpensForAWriterWhateverPathLeadsThere) {
    Folder("S1/mods.d");
    Folder("S2/mods.d");
    Put("S1/mods.d/a.cfg", std::string(7000, '1'));
    Put("S2/mods.d/a.cfg", std::string(3000, '2'));
    Folder("S2/deep");
    Put("S2/deep/other.bin", "other");
    const fs::path work = dir_.Path() / "work";
    ASSERT_TRUE(fs::create_directory(work));
    const ScopedCwd cwd(work);
    ASSERT_EQ(CeRapiInit(), S_OK);
    fs::create_directory_symlink(root_ / "S1" / "mods.d", work / "mods.d");
    fs::create_directory_symlink(root_ / "S2", work / "s2");
    const struct {
        const char16_t* path;
        const char* line;
    } writers[] = {
        {u"mods.d\\a.cfg",
         "modcollect device: mods.d/a.cfg was not opened for writing: it is the device file "
         "\\S1\\mods.d\\a.cfg\n"},
        {u"s2\\deep\\other.bin",
         "modcollect device: s2/deep/other.bin was not opened for writing: it is the "
         "device file \\S2\\deep\\other.bin\n"},
    };
    for (const auto& writer : writers) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(CreateFileW(writer.path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), writer.line);
    }
    EXPECT_EQ(ReadFileBytes(root_ / "S1" / "mods.d" / "a.cfg"), std::string(7000, '1'));
    EXPECT_EQ(ReadFileBytes(root_ / "S2" / "deep" / "other.bin"), "other");
    EXPECT_EQ(CeRapiUninit(), S_OK);
}

TEST_F(FolderDeviceTest, UnreadableFolderIsNoDevice) {
    Put("f");
    WithoutPermissionOverride plain_user;
    Unreadable locked(root_);
    std::error_code error;
    fs::directory_iterator probe(root_, error);
    if (!error) GTEST_SKIP() << "this host reads folders without permission";
    testing::internal::CaptureStderr();
    EXPECT_EQ(CeRapiInit(), E_FAIL);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("modcollect device: ", 0), 0u) << said;
    EXPECT_NE(said.find(root_.string()), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(ReadFileBytes(dir_.Path() / "trace.txt"), "CeRapiInit -> 0x80004005\n");
}

TEST_F(FolderDeviceTest, UnreadableEntriesFailOnlyThemselves) {
    Folder("locked");
    Put("locked/f");
    Put("secret", "x");
    Put("open", "y");
    ASSERT_EQ(CeRapiInit(), S_OK);
    WithoutPermissionOverride plain_user;
    Unreadable locked_folder(root_ / "locked");
    Unreadable locked_file(root_ / "secret");
    std::error_code error;
    fs::directory_iterator probe(root_ / "locked", error);
    if (!error) GTEST_SKIP() << "this host reads folders without permission";
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{"locked", 0x10}, {"open", 0x80}, {"secret", 0x80}}));
    EXPECT_EQ(List(u"\\locked\\*"), std::nullopt);
    EXPECT_EQ(Open(u"\\secret"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(u"\\open", 8), "y");
}

// Where the device folder and the working folder's mods.d lie against each
// other, paths relative to a fresh folder. The tool would copy each module
// file onto itself wherever mods.d really lies in the device folder (or the
// device folder in mods.d), so the device refuses then, and only then.
struct Layout {
    const char* what;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string device;
    std::string work;
    const char* says;  // null: the device connects
};

const Layout kLayouts[] = {
    {"working folder in the device", {"dev/w/mods.d"}, {}, "dev", "dev/w", "holds mods.d"},
    {"working folder is the device", {"dev/mods.d"}, {}, "dev", "dev", "holds mods.d"},
    {"mods.d a link into the device",
     {"dev/a/b", "w"},
     {{"w/mods.d", "../dev/a/b"}},
     "dev",
     "w",
     "holds mods.d"},
    {"device reached through a link", {"dev/w/mods.d"}, {{"link", "dev"}}, "link", "dev/w", "holds mods.d"},
    {"device is mods.d", {"w/mods.d"}, {}, "w/mods.d", "w", "is mods.d"},
    {"device is what mods.d links to", {"dev", "w"}, {{"w/mods.d", "../dev"}}, "dev", "w", "is mods.d"},
    {"device in mods.d", {"w/mods.d/dev"}, {}, "w/mods.d/dev", "w", "lies in mods.d"},
    {"device in what mods.d links to",
     {"store/dev", "w"},
     {{"w/mods.d", "../store"}},
     "store/dev",
     "w",
     "lies in mods.d"},
    {"mods.d beside the device", {"dev", "w/mods.d"}, {}, "dev", "w", nullptr},
    {"mods.d a link elsewhere", {"dev", "other", "w"}, {{"w/mods.d", "../other"}}, "dev", "w", nullptr},
    {"no mods.d", {"dev/w"}, {}, "dev", "dev/w", nullptr},
    {"mods.d a link to nothing", {"dev/w"}, {{"dev/w/mods.d", "../nowhere"}}, "dev", "dev/w", nullptr},
    // The device follows no link, so a link to mods.d gives nothing of it.
    {"a link in the device to mods.d",
     {"dev", "w/mods.d"},
     {{"dev/mods", "../w/mods.d"}},
     "dev",
     "w",
     nullptr},
};

TEST(FolderDevice, RefusedWhereItHoldsOrLiesInMods) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        TempDir dir;
        for (const std::string& folder : layout.folders)
            ASSERT_TRUE(fs::create_directories(dir.Path() / folder));
        for (const auto& [link, target] : layout.links)
            fs::create_directory_symlink(target, dir.Path() / link);
        WriteFileBytes(dir.Path() / layout.device / "f.cfg", "module");
        const std::string device = (dir.Path() / layout.device).string();
        const ScopedEnv device_env("MODCOLLECT_DEVICE", device);
        const ScopedEnv trace_env("MODCOLLECT_DEVICE_TRACE", (dir.Path() / "trace.txt").string());
        const ScopedEnv latency_env("MODCOLLECT_DEVICE_LATENCY_US", std::nullopt);
        const ScopedCwd cwd(dir.Path() / layout.work);

        testing::internal::CaptureStderr();
        const HRESULT connected = CeRapiInit();
        const std::string said = testing::internal::GetCapturedStderr();
        if (layout.says == nullptr) {
            EXPECT_EQ(connected, S_OK) << said;
            EXPECT_EQ(said, "");
            DWORD count = 0;
            LPCE_FIND_DATA array = nullptr;
            EXPECT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &array));
            EXPECT_GE(count, 1u);
            if (array != nullptr) {
                EXPECT_EQ(CeRapiFreeBuffer(array), S_OK);
            }
        } else {
            EXPECT_EQ(connected, E_FAIL);
            EXPECT_EQ(said.rfind("modcollect device: the folder " + device + " " + layout.says, 0), 0u)
                << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
            EXPECT_EQ(ReadFileBytes(dir.Path() / "trace.txt"), "CeRapiInit -> 0x80004005\n");
        }
        (void)CeRapiUninit();
        EXPECT_EQ(ReadFileBytes(dir.Path() / layout.device / "f.cfg"), "module");
    }
}

}  // namespace
