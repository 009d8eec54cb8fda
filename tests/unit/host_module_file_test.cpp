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

    // Opens, writes and closes mods.d\a.cfg as the transfer does.
    void WriteModule(const std::string& bytes) {
        HostFileIdentity identity;
        HANDLE file = OpenHostModuleFile(u"mods.d\\a.cfg", identity);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_EQ(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), TRUE);
        EXPECT_EQ(CloseHandle(file), TRUE);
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
    HostFileIdentity identity;
    EXPECT_EQ(OpenHostModuleFile(u"mods.d\\a.cfg", identity), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::is_symlink(Mods() / "a.cfg"));
    EXPECT_EQ(OpenHostModuleFile(u"absent\\a.cfg", identity), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(dir_.Path() / "absent"));
}

TEST_F(HostModuleFile, TheRemovalTakesOnlyTheFileThatWasWritten) {
    HostFileIdentity identity;
    HANDLE file = OpenHostModuleFile(u"mods.d\\a.cfg", identity);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(file), TRUE);

    // Another file, or a link, has taken the name since: it stays.
    fs::rename(Mods() / "a.cfg", Mods() / "written.cfg");
    WriteFileBytes(Mods() / "a.cfg", "another file");
    RemoveHostModuleFile(u"mods.d\\a.cfg", identity);
    EXPECT_EQ(ReadFileBytes(Mods() / "a.cfg"), "another file");
    fs::remove(Mods() / "a.cfg");
    fs::create_symlink("written.cfg", Mods() / "a.cfg");
    RemoveHostModuleFile(u"mods.d\\a.cfg", identity);
    EXPECT_TRUE(fs::is_symlink(Mods() / "a.cfg"));

    // The file written, under its name, goes.
    fs::remove(Mods() / "a.cfg");
    fs::rename(Mods() / "written.cfg", Mods() / "a.cfg");
    RemoveHostModuleFile(u"mods.d\\a.cfg", identity);
    EXPECT_FALSE(fs::exists(Mods() / "a.cfg"));
    EXPECT_TRUE(fs::is_empty(Mods()));
}

}  // namespace
