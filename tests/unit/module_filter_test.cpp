#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "collect/module_filter.h"

// Array allocations are counted for the whole test binary, which holds this
// test alone (tests/CMakeLists.txt). The filter's own come and go with its
// calls alone, so the count's change across a call of the filter, with nothing
// else running, is the change in narrowed texts alive.
namespace {
struct ArrayAllocations {
    std::size_t live = 0;
    std::size_t peak = 0;
    bool fail_next = false;
} arrays;
}  // namespace

void* operator new[](std::size_t size) {
    if (arrays.fail_next) {
        arrays.fail_next = false;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    arrays.peak = std::max(arrays.peak, ++arrays.live);
    return block;
}

void operator delete[](void* block) noexcept {
    if (block == nullptr) return;
    --arrays.live;
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete[](block);
}

namespace {

struct DirectoryCase {
    const char* what;
    std::u16string path;
    bool is_module;
};

class ModuleDirectory : public testing::TestWithParam<DirectoryCase> {};

TEST_P(ModuleDirectory, AnswersByTheNarrowedPath) {
    EXPECT_EQ(IsModuleDirectory(GetParam().path.c_str()), GetParam().is_module);
}

const DirectoryCase kDirectoryCases[] = {
    {"root", u"\\", false},
    {"marker_in_lower_case", u"\\Storage\\mods.d\\", true},
    {"marker_in_upper_case", u"\\Storage\\MODS.D\\", true},
    {"marker_in_mixed_case", u"\\Storage\\Mods.D\\", true},
    {"marker_below_the_root", u"\\mods.d\\", true},
    {"marker_begins_a_longer_name", u"\\Storage\\mods.dat\\", true},
    {"marker_ends_a_longer_name", u"\\Storage\\oldmods.d\\", true},
    {"below_a_module_directory", u"\\Storage\\mods.d\\sub\\", true},
    {"underscore_for_the_dot", u"\\Storage\\mods_d\\", false},
    {"no_dot_d", u"\\Storage\\mods\\", false},
    {"letters_out_of_order", u"\\Storage\\mod.sd\\", false},
    {"no_d", u"\\Storage\\MODS.\\", false},
    // Only the low eight bits count: 0x014D is an M, 0x022E a dot.
    {"unit_whose_low_byte_is_an_m", u"\\\u014Dods.d\\", true},
    {"unit_whose_low_byte_is_a_dot", u"\\mods\u022Ed\\", true},
    // 0x0100 narrows to a zero byte, which ends the searched text.
    {"zero_low_byte_before_the_marker", u"\\\u0100\\mods.d\\", false},
    {"zero_low_byte_after_the_marker", u"\\mods.d\\\u0100\\", true},
    // Latin-1 letters are never folded onto ASCII.
    {"capital_o_with_diaeresis", u"\\m\u00D6ds.d\\", false},
    {"small_o_with_diaeresis", u"\\m\u00F6ds.d\\", false},
    {"middle_dot_for_the_dot", u"\\mods\u00B7d\\", false},
};

INSTANTIATE_TEST_SUITE_P(Paths, ModuleDirectory, testing::ValuesIn(kDirectoryCases),
                         [](const testing::TestParamInfo<DirectoryCase>& info) { return info.param.what; });

struct SearchCase {
    const char* what;
    std::string text;
    std::string pattern;
    int expected_offset;  // -1: no match
};

class FindText : public testing::TestWithParam<SearchCase> {};

TEST_P(FindText, FindsTheLeftmostMatch) {
    const SearchCase& c = GetParam();
    const char* found = FindTextNoCase(c.text.c_str(), c.pattern.c_str());
    if (c.expected_offset < 0)
        EXPECT_EQ(found, nullptr);
    else
        EXPECT_EQ(found, c.text.c_str() + c.expected_offset);
}

const SearchCase kSearchCases[] = {
    {"empty_pattern_in_an_empty_text", "", "", 0},
    {"empty_pattern_at_the_start", "abc", "", 0},
    {"empty_text", "", "MODS.D", -1},
    {"leftmost_of_two_matches", "xmods.dMODS.D", "MODS.D", 1},
    {"after_a_false_start", "MOMODS.D", "MODS.D", 2},
    {"after_a_repeated_first_letter", "MMODS.D", "MODS.D", 1},
    {"text_ends_inside_the_pattern", "MODS.", "MODS.D", -1},
    {"text_in_lower_case", "mods.d", "MODS.D", 0},
    {"pattern_in_lower_case", "MODS.D", "mods.d", 0},
    {"latin1_letters_not_folded", "\xC9", "\xE9", -1},
    {"latin1_byte_matches_itself", "\xE9x", "\xE9X", 0},
    {"inside_brackets", "[MODS.D]", "mods.d", 1},
    // '@' and '[' sit next to the letters; they fold to nothing.
    {"at_sign_and_backtick", "@", "`", -1},
    {"bracket_and_brace", "[", "{", -1},
};

INSTANTIATE_TEST_SUITE_P(Texts, FindText, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& info) { return info.param.what; });

TEST(NarrowText, KeepsTheLowEightBitsOfEveryUnitInABufferOfNPlusOne) {
    const char16_t source[] = {0x005C, 0x0100, 0x005C, 0x006D, 0x014D, 0x00E9, 0};
    const char* narrowed = NarrowText(source);
    const unsigned char expected[] = {0x5C, 0x00, 0x5C, 0x6D, 0x4D, 0xE9, 0x00};
    EXPECT_EQ(std::memcmp(narrowed, expected, sizeof expected), 0);
    EXPECT_EQ(std::strlen(narrowed), 1u);
}

TEST(NarrowText, OfAnEmptyTextIsEmpty) {
    const char* narrowed = NarrowText(u"");
    EXPECT_EQ(narrowed[0], '\0');
}

TEST(NarrowText, NarrowsEachHalfOfASurrogatePairOnItsOwn) {
    const char16_t pair[] = {0xD83D, 0xDE4D, 0};  // U+1F64D
    EXPECT_EQ(std::string(NarrowText(pair)), "=M");
}

TEST(NarrowText, HoldsOneTextAtATimeReleasingTheOldBeforeTheNew) {
    (void)NarrowText(u"\\first\\");
    const std::size_t before = arrays.live;
    arrays.peak = arrays.live;
    const std::u16string second = u"\\a\\much\\longer\\second\\path\\";
    const char* narrowed = NarrowText(second.c_str());
    EXPECT_EQ(std::string(narrowed), std::string(second.begin(), second.end()));
    EXPECT_EQ(arrays.live, before);
    EXPECT_EQ(arrays.peak, before) << "the new text was allocated while the old one was still held";
}

TEST(NarrowText, OutOfMemoryLeavesNoTextHeld) {
    (void)NarrowText(u"\\held\\");
    const std::size_t before = arrays.live;
    arrays.fail_next = true;
    EXPECT_THROW((void)IsModuleDirectory(u"\\mods.d\\"), std::bad_alloc);
    EXPECT_EQ(arrays.live, before - 1);
    EXPECT_TRUE(IsModuleDirectory(u"\\mods.d\\"));
}

TEST(ModuleMarker, IsTheSixByteUpperCaseText) {
    EXPECT_EQ(std::memcmp(MODULE_DIR_MARKER, "MODS.D", 7), 0);
}

}  // namespace
