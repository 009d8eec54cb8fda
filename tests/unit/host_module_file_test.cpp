// The host file of one module: written only as a plain file of its own, a link
// or a shared file replaced rather than written through, and removed only
// while it is still the file written.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "collect/host_file.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The rule as Windows shows an entry opened as itself; Wine shows no link, so
// the rows for links are held here.
struct Entry {
    const char* what;
    DWORD attributes;
    DWORD links;
    bool own_file;
};

const Entry kEntries[] = {
    {"plain_file", FILE_ATTRIBUTE_NORMAL, 1, true},
    // Archive, read-only, hidden and system.
    {"file_with_the_usual_attributes", 0x20 | 0x1 | 0x2 | 0x4, 1, true},
    {"symbolic_link", FILE_ATTRIBUTE_REPARSE_POINT, 1, false},
    {"link_with_further_attributes", FILE_ATTRIBUTE_REPARSE_POINT | 0x20, 1, false},
    {"file_of_two_names", FILE_ATTRIBUTE_NORMAL, 2, false},
    {"file_of_many_names", 0x20, 1023, false},
    {"link_of_two_names", FILE_ATTRIBUTE_REPARSE_POINT, 2, false},
};

class FileOfItsOwn : public testing::TestWithParam<Entry> {};

TEST_P(FileOfItsOwn, OnlyAPlainFileOfOneNameIsWrittenInPlace) {
    BY_HANDLE_FILE_INFORMATION entry{};
    entry.dwFileAttributes = GetParam().attributes;
    entry.nNumberOfLinks = GetParam().links;
    EXPECT_EQ(IsFileOfItsOwn(entry), GetParam().own_file);
}

INSTANTIATE_TEST_SUITE_P(HostFile, FileOfItsOwn, testing::ValuesIn(kEntries),
                         [](const testing::TestParamInfo<Entry>& info) { return info.param.what; });

class HostModuleFile : public testing::Test {
protected:
    HostModuleFile() : cwd_(dir_.Path()) { (void)fs::create_directory(Mods()); }

    fs::path Mods() const { return dir_.Path() / "mods.d"; }
    fs::path Outside() const { return dir_.Path() / "outside.bin"; }

    // Opens, writes and keeps mods.d\a.cfg as the transfer does.
    void WriteModule(const std::string& bytes) {
        HostFile file;
        file.path = u"mods.d\\a.cfg";
        ASSERT_EQ(OpenHostFile(file), HOST_FILE_OPENED);
        DWORD written = 0;
        EXPECT_EQ(WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr),
                  TRUE);
        EXPECT_EQ(KeepHostFile(file), HOST_FILE_KEPT);
    }

    TempDir dir_;
    ScopedCwd cwd_;
};

ino_t InodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0);
    return info.st_ino;
}

TEST_F(HostModuleFile, AFileOfItsOwnIsEmptiedAndRewrittenInPlace) {
    WriteFileBytes(Mods() / "a.cfg", std::string(10000, 'o'));
    const ino_t before = InodeOf(Mods() / "a.cfg");
    WriteModule("new");
    EXPECT_EQ(ReadFileBytes(Mods() / "a.cfg"), "new");
    EXPECT_EQ(InodeOf(Mods() / "a.cfg"), before);
}

TEST_F(HostModuleFile, ALinkIsReplacedAndWhatItLeadsToKeepsItsBytes) {
    const struct {
        const char* what;
        fs::path target;
    } links[] = {
        {"a file outside", "../outside.bin"}, {"nothing", "../nowhere.bin"}, {"/dev/full", "/dev/full"}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.what);
        WriteFileBytes(Outside(), "outside");
        fs::remove(Mods() / "a.cfg");
        fs::create_symlink(link.target, Mods() / "a.cfg");
        WriteModule("module");
        EXPECT_FALSE(fs::is_symlink(Mods() / "a.cfg"));
        EXPECT_EQ(ReadFileBytes(Mods() / "a.cfg"), "module");
        EXPECT_EQ(ReadFileBytes(Outside()), "outside");
        EXPECT_FALSE(fs::exists(dir_.Path() / "nowhere.bin"));
    }
}

TEST_F(HostModuleFile, AFileThatAnotherNameSharesIsReplaced) {
    WriteFileBytes(Outside(), "kept by the other name");
    fs::create_hard_link(Outside(), Mods() / "a.cfg");
    WriteModule("module");
    EXPECT_EQ(ReadFileBytes(Mods() / "a.cfg"), "module");
    EXPECT_EQ(ReadFileBytes(Outside()), "kept by the other name");
    EXPECT_EQ(fs::hard_link_count(Outside()), 1u);
    EXPECT_EQ(fs::hard_link_count(Mods() / "a.cfg"), 1u);
}

TEST_F(HostModuleFile, WhatNoFileCanReplaceDoesNotOpen) {
    (void)fs::create_directory(dir_.Path() / "folder");
    fs::create_directory_symlink("../folder", Mods() / "a.cfg");
    HostFile file;
    file.path = u"mods.d\\a.cfg";
    EXPECT_EQ(OpenHostFile(file), HOST_FILE_NOT_OPENED);
    EXPECT_TRUE(fs::is_symlink(Mods() / "a.cfg"));
    file.path = u"absent\\a.cfg";
    EXPECT_EQ(OpenHostFile(file), HOST_FILE_NOT_OPENED);
    EXPECT_FALSE(fs::exists(dir_.Path() / "absent"));
}

TEST_F(HostModuleFile, TheRemovalTakesOnlyTheFileThatWasWritten) {
    HostFile file;
    file.path = u"mods.d\\a.cfg";
    ASSERT_EQ(OpenHostFile(file), HOST_FILE_OPENED);
    EXPECT_EQ(CloseHandle(file.handle), TRUE);
    file.handle = INVALID_HANDLE_VALUE;

    // Another file, or a link, has taken the name since: it stays.
    fs::rename(Mods() / "a.cfg", Mods() / "written.cfg");
    WriteFileBytes(Mods() / "a.cfg", "another file");
    RemoveHostFile(file);
    EXPECT_EQ(ReadFileBytes(Mods() / "a.cfg"), "another file");
    fs::remove(Mods() / "a.cfg");
    fs::create_symlink("written.cfg", Mods() / "a.cfg");
    RemoveHostFile(file);
    EXPECT_TRUE(fs::is_symlink(Mods() / "a.cfg"));

    // The file written, under its name, goes.
    fs::remove(Mods() / "a.cfg");
    fs::rename(Mods() / "written.cfg", Mods() / "a.cfg");
    RemoveHostFile(file);
    EXPECT_FALSE(fs::exists(Mods() / "a.cfg"));
    EXPECT_TRUE(fs::is_empty(Mods()));
}

// The open of a module's host file by its name, and which of its three
// outcomes it meets: a name the folder must not take is refused before
// anything else, even one too long to fit; a name that does not fit, or a
// folder that is not there, does not open; and nothing is left behind by
// either.
struct Opening {
    const char* what;
    std::u16string name;
    bool folder_there;
    HostFileOpening outcome;
};

const Opening kOpenings[] = {
    {"storable_name", u"a.cfg", true, HOST_FILE_OPENED},
    {"longest_name_that_fits", std::u16string(MAX_PATH - 1 - 7, u'n'), true, HOST_FILE_OPENED},
    {"device_name", u"nul.cfg", true, HOST_NAME_REFUSED},
    {"forbidden_character", u"a?.cfg", true, HOST_NAME_REFUSED},
    {"trailing_dot", u"a.", true, HOST_NAME_REFUSED},
    {"forbidden_character_in_a_name_too_long", u"?" + std::u16string(MAX_PATH, u'n'), true,
     HOST_NAME_REFUSED},
    {"name_too_long", std::u16string(MAX_PATH - 7, u'n'), true, HOST_FILE_NOT_OPENED},
    {"no_folder", u"a.cfg", false, HOST_FILE_NOT_OPENED},
};

class ModuleFileOpening : public testing::TestWithParam<Opening> {};

TEST_P(ModuleFileOpening, SaysWhichOfItsThreeOutcomesItMet) {
    TempDir dir;
    ScopedCwd cwd(dir.Path());
    if (GetParam().folder_there) (void)fs::create_directory(dir.Path() / "mods.d");
    WCHAR path[MAX_PATH];
    HostFile file;
    EXPECT_EQ(OpenHostModuleFile(file, path, u"mods.d\\", GetParam().name.c_str()), GetParam().outcome);
    if (GetParam().outcome != HOST_FILE_OPENED) {
        EXPECT_EQ(file.handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(!GetParam().folder_there || fs::is_empty(dir.Path() / "mods.d"));
        return;
    }
    // The record holds the joined path, and the file's own identity.
    EXPECT_EQ(file.path, static_cast<const WCHAR*>(path));
    EXPECT_EQ(std::u16string(path), u"mods.d\\" + GetParam().name);
    BY_HANDLE_FILE_INFORMATION opened{};
    ASSERT_EQ(GetFileInformationByHandle(file.handle, &opened), TRUE);
    EXPECT_EQ(IdentityOf(opened), file.identity);
    EXPECT_EQ(CloseHandle(file.handle), TRUE);
    file.handle = INVALID_HANDLE_VALUE;
    RemoveHostFile(file);
    EXPECT_TRUE(fs::is_empty(dir.Path() / "mods.d"));
}

INSTANTIATE_TEST_SUITE_P(HostFile, ModuleFileOpening, testing::ValuesIn(kOpenings),
                         [](const testing::TestParamInfo<Opening>& info) { return info.param.what; });

}  // namespace
