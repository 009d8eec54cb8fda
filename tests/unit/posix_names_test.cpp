// The POSIX host's search for one path and its letter case, which the
// short-name rule of the transfer calls.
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

}  // namespace
