// The POSIX host's search for one path and its letter case, which the
// short-name rule of the transfer calls; and the full paths and the running
// program's path, by which a report's path is told from the tool's own files.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class HostSearch : public testing::Test {
protected:
    HostSearch() : cwd_(dir_.Path()) { (void)fs::create_directory(dir_.Path() / "mods.d"); }

    testing_support::TempDir dir_;
    testing_support::ScopedCwd cwd_;
};

TEST_F(HostSearch, FindsTheOneEntryOfAnExactPathWithoutAShortName) {
    testing_support::WriteFileBytes(dir_.Path() / "mods.d" / "longfilename.mod", "12345");
    WIN32_FIND_DATAW found;
    found.cAlternateFileName[0] = u'X';
    HANDLE search = FindFirstFileW(u"mods.d\\longfilename.mod", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(found.cFileName), u"longfilename.mod");
    EXPECT_EQ(found.cAlternateFileName[0], 0);
    EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(found.nFileSizeLow, 5u);
    EXPECT_EQ(FindClose(search), TRUE);

    search = FindFirstFileW(u"mods.d", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(found.cFileName), u"mods.d");
    EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FindClose(search), TRUE);
}

TEST_F(HostSearch, FindsALinkItselfAndNothingThatIsNotThere) {
    ASSERT_EQ(symlink("no-such-file", (dir_.Path() / "mods.d" / "dangling.cfg").c_str()), 0);
    testing_support::WriteFileBytes(dir_.Path() / "mods.d" / "a.cfg", "a");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(u"mods.d\\dangling.cfg", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindClose(search), TRUE);

    for (const char16_t* path : {u"mods.d\\missing.cfg", u"mods.d\\A.CFG", u"mods.d\\*", u"mods.d\\?.cfg",
                                 u"mods.d\\", u"mods.d\\a.cfg\\x"})
        EXPECT_EQ(FindFirstFileW(path, &found), INVALID_HANDLE_VALUE)
            << testing::PrintToString(std::u16string(path));
    EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), FALSE);
}

TEST(HostLetterCase, MapsEachUnitToItsUpperCase) {
    const std::u16string text = u"a\u00E9\u03C9\u00DF~1.mod\U0001F600";
    char16_t upper[32] = {};
    const int length = static_cast<int>(text.size());
    EXPECT_EQ(LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), length, nullptr, 0), length);
    ASSERT_EQ(LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), length, upper, 32), length);
    EXPECT_EQ(std::u16string(upper, length), u"A\u00C9\u03A9\u00DF~1.MOD\U0001F600");
    EXPECT_EQ(LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, u"ab", -1, upper, 32), 3);
    EXPECT_EQ(std::u16string(upper), u"AB");

    EXPECT_EQ(LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.c_str(), length, upper, length - 1), 0);
    EXPECT_EQ(LCMapStringW(LOCALE_INVARIANT, 0, text.c_str(), length, upper, 32), 0);
    EXPECT_EQ(LCMapStringW(0x0409, LCMAP_UPPERCASE, text.c_str(), length, upper, 32), 0);
}

// Names read as they stand, from the working folder where the path does not
// begin with a separator; nothing is looked up.
TEST_F(HostSearch, AFullPathIsFormedFromTheWorkingFolderWithoutLookingAtWhatIsThere) {
    const std::u16string work = fs::current_path().u16string();
    const std::u16string back_in = u"missing/../../" + fs::current_path().filename().u16string() + u"/b";
    const struct {
        const char16_t* path;
        std::u16string full;
        std::u16string file_part;  // empty: none
    } cases[] = {
        {u"a.txt", work + u"/a.txt", u"a.txt"},
        {u"mods.d\\x\\..\\.\\a.txt", work + u"/mods.d/a.txt", u"a.txt"},
        {back_in.c_str(), work + u"/b", u"b"},
        {u"sub\\", work + u"/sub/", u""},
        {u"/x//y/", u"/x/y/", u""},
        {u"\\..\\..", u"/", u""},
        {u"/", u"/", u""},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(fs::path(one.full).string());
        WCHAR* file_part = nullptr;
        const DWORD needed = GetFullPathNameW(one.path, 0, nullptr, &file_part);
        ASSERT_EQ(needed, one.full.size() + 1);
        // A buffer one unit short is left as it is.
        std::u16string full(needed, u'?');
        EXPECT_EQ(GetFullPathNameW(one.path, needed - 1, full.data(), nullptr), needed);
        EXPECT_EQ(full, std::u16string(needed, u'?'));
        ASSERT_EQ(GetFullPathNameW(one.path, needed, full.data(), &file_part), needed - 1);
        EXPECT_EQ(full, one.full + u'\0');
        EXPECT_EQ(file_part == nullptr ? std::u16string() : std::u16string(file_part), one.file_part);
    }
    WCHAR buffer[8];
    EXPECT_EQ(GetFullPathNameW(u"", 8, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// The program's own path, whole, or cut to the buffer with its zero.
TEST(HostProgram, TheRunningProgramsPathIsItsResolvedOne) {
    const std::u16string own = fs::canonical("/proc/self/exe").u16string();
    WCHAR path[4096];
    ASSERT_EQ(GetModuleFileNameW(nullptr, path, 4096), own.size());
    EXPECT_EQ(std::u16string(path), own);
    WCHAR cut[5];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, cut, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(cut), own.substr(0, 4));
    int other = 0;
    EXPECT_EQ(GetModuleFileNameW(&other, path, 4096), 0u);
}

}  // namespace
