#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "collect/host_names.h"

namespace {

// ---------------------------------------------------------------- the names

struct NameCase {
    std::u16string name;
    bool storable;
};

class HostName : public testing::TestWithParam<NameCase> {};

struct UnitWord {
    char16_t unit;
    const char* word;
};

const UnitWord kUnitWords[] = {{u'.', "dot"},     {u' ', "blank"},   {u'\\', "backslash"}, {u'/', "slash"},
                               {u':', "colon"},   {u'*', "star"},    {u'?', "question"},   {u'"', "quote"},
                               {u'<', "less"},    {u'>', "greater"}, {u'|', "bar"},        {u'$', "dollar"},
                               {u'%', "percent"}, {u'-', "dash"},    {u'_', "underscore"}};

// A row is named by the name it holds, spelt out: ASCII letters and digits as
// they are, each other unit as a word or its number, so that the list of tests
// and a failure say which name it was.
std::string RowName(const testing::TestParamInfo<NameCase>& info) {
    std::string row = info.param.storable ? "stored" : "refused";
    if (info.param.name.empty()) return row + "_empty";
    bool in_word = false;
    for (const char16_t unit : info.param.name) {
        const bool alphanumeric = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                                  (unit >= u'0' && unit <= u'9');
        if (!alphanumeric || !in_word) row += '_';
        in_word = alphanumeric;
        if (alphanumeric) {
            row += static_cast<char>(unit);
            continue;
        }
        const auto known = std::find_if(std::begin(kUnitWords), std::end(kUnitWords),
                                        [unit](const UnitWord& word) { return word.unit == unit; });
        if (known != std::end(kUnitWords)) {
            row += known->word;
        } else {
            char number[8];
            (void)std::snprintf(number, sizeof number, "u%04X", static_cast<unsigned>(unit));
            row += number;
        }
    }
    return row;
}

TEST_P(HostName, IsStoredOnlyUnderExactlyThatName) {
    EXPECT_EQ(IsStorableHostName(GetParam().name.c_str()), GetParam().storable);
}

// Every decision of the rule, each beside the look-alikes that stay storable.
INSTANTIATE_TEST_SUITE_P(
    Table, HostName,
    testing::Values(
        // What no Windows stores under the name given, or at all.
        NameCase{u"", false}, NameCase{u".", false}, NameCase{u"..", false}, NameCase{u"a\\b", false},
        NameCase{u"a/b", false}, NameCase{u"a:b", false}, NameCase{u"a*b", false}, NameCase{u"a?b", false},
        NameCase{u"a\"b", false}, NameCase{u"a<b", false}, NameCase{u"a>b", false}, NameCase{u"a|b", false},
        NameCase{u"a\x01"
                 u"b",
                 false},
        NameCase{u"a\x1F", false}, NameCase{u"\n", false}, NameCase{u"name.", false},
        NameCase{u"name ", false}, NameCase{u"a.cfg", true}, NameCase{u"a.b.cfg", true},
        NameCase{u".cfg", true}, NameCase{u"a b.cfg", true}, NameCase{u"100%.cfg", true},
        NameCase{u"caf\u00E9.cfg", true}, NameCase{u"\u03A9mega", true}, NameCase{u"x", true},
        // The devices of every Windows, alone, before a dot, in any ASCII case.
        NameCase{u"con", false}, NameCase{u"CON", false}, NameCase{u"cOn.txt", false},
        NameCase{u"PRN", false}, NameCase{u"aux.a.b", false}, NameCase{u"NUL.cfg", false},
        NameCase{u"nul", false}, NameCase{u"COM1", false}, NameCase{u"com9.x", false},
        NameCase{u"LPT1", false}, NameCase{u"lpt9.cfg", false}, NameCase{u"nul..cfg", false},
        NameCase{u"annul.cfg", true}, NameCase{u"CONFIG.SYS", true}, NameCase{u"con_x", true},
        NameCase{u"xcon", true}, NameCase{u"nul-", true}, NameCase{u"prn1", true}, NameCase{u"LPT", true},
        NameCase{u"x.con", true}, NameCase{u"CLOCK$", true}, NameCase{u"CONIN", true},
        NameCase{u"CONOUT$x", true},
        // Numbered devices: 1 to 9 and the superscript digits, nothing else.
        NameCase{u"COM\u00B9", false}, NameCase{u"lpt\u00B2.cfg", false}, NameCase{u"Com\u00B3", false},
        NameCase{u"LPT\u00B9 .x", false}, NameCase{u"COM0", true}, NameCase{u"LPT0.cfg", true},
        NameCase{u"COM10.cfg", true}, NameCase{u"COM\u2074", true}, NameCase{u"COM\u00B9\u00B9", true},
        NameCase{u"COM\u2081", true},
        // Blanks before the dot are dropped; blanks in front are kept.
        NameCase{u"nul .cfg", false}, NameCase{u"com1 .x", false}, NameCase{u"CON .mod", false},
        NameCase{u"aux  .a.b", false}, NameCase{u"PRN   ", false}, NameCase{u" con.txt", true},
        NameCase{u" nul", true}, NameCase{u"con x.txt", true},
        // The console devices of Windows 8 on, refused on every build.
        NameCase{u"CONIN$", false}, NameCase{u"conout$", false}, NameCase{u"Conin$.txt", false},
        NameCase{u"CONOUT$ .x", false},
        // Letters outside ASCII do not fold onto the device names.
        NameCase{u"\u0441on", true}, NameCase{u"N\u00DCL", true},
        // A surrogate is only half of a pair: alone, at either end or in the
        // middle, high or low, it is no character; a pair is one.
        NameCase{u"\xD800x.cfg", false}, NameCase{u"x.cfg\xDBFF", false}, NameCase{u"x\xDC00y", false},
        NameCase{u"\xDFFF", false}, NameCase{u"\xDC00\xD800", false}, NameCase{u"\xD83D\xD83D\xDE00", false},
        NameCase{u"\U0001F600.cfg", true}, NameCase{u"x\U0010FFFF", true}, NameCase{u"\uD7FF\uE000", true}),
    RowName);

// ---------------------------------------------------------------- short names

struct FoundCase {
    const char* what;
    bool found;
    std::u16string long_name;
    std::u16string short_name;
    std::u16string name;
    bool only_short_name;
};

class ShortName : public testing::TestWithParam<FoundCase> {};

TEST_P(ShortName, RefusesANameThatReachesAnotherFile) {
    const FoundCase& c = GetParam();
    WIN32_FIND_DATAW entry{};
    c.long_name.copy(entry.cFileName, c.long_name.size());
    c.short_name.copy(entry.cAlternateFileName, c.short_name.size());
    EXPECT_EQ(IsOnlyTheShortNameOf(c.found ? &entry : nullptr, c.name.c_str()), c.only_short_name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortName,
    testing::Values(
        FoundCase{"alias_of_another_file", true, u"longfilename.mod", u"LONGFI~1.MOD", u"LONGFI~1.MOD", true},
        FoundCase{"alias_in_other_ascii_case", true, u"longfilename.mod", u"LONGFI~1.MOD", u"longfi~1.mod",
                  true},
        // Both ends of the letters that fold.
        FoundCase{"alias_with_a_and_z_in_other_ascii_case", true, u"a to z.mod", u"AZ~1.MOD", u"az~1.mod",
                  true},
        FoundCase{"wines_hashed_alias", true, u"longfilename.mod", u"LONG~0OL.MOD", u"long~0ol.mod", true},
        FoundCase{"the_long_name_itself", true, u"longfilename.mod", u"LONGFI~1.MOD", u"longfilename.mod",
                  false},
        FoundCase{"the_long_name_in_upper_case", true, u"longfilename.mod", u"LONGFI~1.MOD",
                  u"LONGFILENAME.MOD", false},
        FoundCase{"case_alone_no_alias", true, u"a.cfg", u"", u"A.CFG", false},
        FoundCase{"case_alone_alias_in_upper_case", true, u"a.cfg", u"A.CFG", u"A.CFG", false},
        FoundCase{"case_beyond_ascii_no_alias", true, u"\u00E9.cfg", u"", u"\u00C9.cfg", false},
        FoundCase{"case_beyond_ascii_alias_in_upper_case", true, u"\u00E9.cfg", u"\u00C9.CFG", u"\u00C9.cfg",
                  false},
        FoundCase{"a_letter_beyond_ascii_is_not_its_ascii_look_alike", true, u"\u00E9.cfg", u"E.CFG",
                  u"e.cfg", true},
        FoundCase{"an_alias_that_is_not_the_name", true, u"other name.mod", u"OTHERN~1.MOD", u"OTHERN~2.MOD",
                  false},
        FoundCase{"nothing_found", false, u"longfilename.mod", u"LONGFI~1.MOD", u"LONGFI~1.MOD", false}),
    [](const testing::TestParamInfo<FoundCase>& info) { return info.param.what; });

}  // namespace
