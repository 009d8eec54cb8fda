// How the report spells a name: every line stays one line, and every name can
// be told back unit for unit.
#include <gtest/gtest.h>

#include <string>

#include "collect/report.h"

namespace {

struct Spelling {
    const char* what;
    std::u16string name;
    std::string written;
};

TEST(AppendReportName, KeepsEveryNameOnItsLineAndTellable) {
    const Spelling table[] = {
        {"plain", u"a.cfg", "a.cfg"},
        {"Latin-1 and beyond as UTF-8", u"caf\u00e9 \u03a9\u4e2d", "caf\xc3\xa9 \xce\xa9\xe4\xb8\xad"},
        {"a pair as its one character", u"\U0001F600.mod", "\xf0\x9f\x98\x80.mod"},
        {"a tab, a CR and a LF escaped", u"a\tb\rc\nd", "a%0009b%000Dc%000Ad"},
        {"every unit below 0x20", std::u16string{u'\x01', u'\x1F'}, "%0001%001F"},
        {"the escape itself escaped", u"100%", "100%0025"},
        {"a lone high surrogate", std::u16string{u'\xD800', u'x'}, "%D800x"},
        {"a lone low surrogate", std::u16string{u'\xDFFF'}, "%DFFF"},
        {"two highs: neither a pair", std::u16string{u'\xDBFF', u'\xDBFF'}, "%DBFF%DBFF"},
        {"a high at the end", std::u16string{u'x', u'\xD83D'}, "x%D83D"},
        {"DEL and U+FFFF as they are", u"\x7F\uFFFF", "\x7F\xef\xbf\xbf"},
        // Each length of UTF-8 at both of its ends.
        {"one byte and two", u"\x7F\u0080", "\x7F\xC2\x80"},
        {"two bytes and three", u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {"three bytes around the surrogates", u"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80"},
        {"three bytes and four", u"\uFFFF\U00010000", "\xEF\xBF\xBF\xF0\x90\x80\x80"},
        {"the last character", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"the device's separator as it is", u"\\mods.d\\", "\\mods.d\\"},
    };
    for (const Spelling& row : table) {
        SCOPED_TRACE(row.what);
        std::string spelt;
        AppendReportName(spelt, row.name.c_str());
        EXPECT_EQ(spelt, row.written);
    }
}

}  // namespace
