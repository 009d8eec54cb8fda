#include <gtest/gtest.h>

#include <string>

#include "collect/transfer.h"

namespace {

struct NameCase {
    std::u16string name;
    bool storable;
};

class HostName : public testing::TestWithParam<NameCase> {};

TEST_P(HostName, IsStoredOnlyUnderExactlyThatName) {
    EXPECT_EQ(IsStorableHostName(GetParam().name.c_str()), GetParam().storable);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, HostName,
    testing::Values(NameCase{u"", false}, NameCase{u".", false}, NameCase{u"..", false},
                    NameCase{u"a\\b", false}, NameCase{u"a/b", false}, NameCase{u"a:b", false},
                    NameCase{u"a*b", false}, NameCase{u"a?b", false}, NameCase{u"a\"b", false},
                    NameCase{u"a<b", false}, NameCase{u"a>b", false}, NameCase{u"a|b", false},
                    NameCase{u"a\x01"
                             u"b",
                             false},
                    NameCase{u"a\x1F", false}, NameCase{u"\n", false}, NameCase{u"name.", false},
                    NameCase{u"name ", false}, NameCase{u"con", false}, NameCase{u"CON", false},
                    NameCase{u"cOn.txt", false}, NameCase{u"PRN", false}, NameCase{u"aux.a.b", false},
                    NameCase{u"NUL.cfg", false}, NameCase{u"nul", false}, NameCase{u"COM1", false},
                    NameCase{u"com9.x", false}, NameCase{u"LPT1", false}, NameCase{u"lpt9.cfg", false}));

INSTANTIATE_TEST_SUITE_P(
    Storable, HostName,
    testing::Values(NameCase{u"a.cfg", true}, NameCase{u"COM10.cfg", true}, NameCase{u"COM0", true},
                    NameCase{u"LPT", true}, NameCase{u"annul.cfg", true}, NameCase{u"CONFIG.SYS", true},
                    NameCase{u"a.b.cfg", true}, NameCase{u".cfg", true}, NameCase{u"con_x", true},
                    NameCase{u"xcon", true}, NameCase{u"nul-", true}, NameCase{u"prn1", true},
                    NameCase{u"100%.cfg", true}, NameCase{u"caf\u00E9.cfg", true},
                    NameCase{u"\u03A9mega", true}, NameCase{u" lead", true}, NameCase{u"x", true},
                    // Letters outside ASCII do not fold onto the reserved names.
                    NameCase{u"\u0441on", true}, NameCase{u"COM\u00B9", true}));

}  // namespace
