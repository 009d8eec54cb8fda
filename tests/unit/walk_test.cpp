#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/device_walk.h"

namespace {

// One connection to a device image, with the working folder holding mods.d.
class WalkTest : public testing::Test {
protected:
    std::string Walk(const std::string& image, const char16_t* directory) {
        folder_.WriteImage(image);
        return folder_.Walk(directory);
    }

    std::vector<std::string> TraceLines() const { return folder_.TraceLines(); }

    std::vector<std::string> ModsFiles() const {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : folder_.ModsFiles()) names.push_back(name);
        return names;
    }

    testing_support::DeviceFolder folder_;
};

const char* const kTree = R"({"entries": [
    {"name": "mods.d", "entries": [{"name": "top.cfg", "text": "t"}]},
    {"name": "Storage", "entries": [
        {"name": "mods.d", "entries": [
            {"name": "a.cfg", "text": "a"},
            {"name": "broken", "fail": "list", "entries": []},
            {"name": "empty", "entries": []},
            {"name": "b.cfg", "text": "b", "fail": "open"},
            {"name": "never.cfg", "text": "n"}]}]}]})";

TEST_F(WalkTest, WalksOnlyTheSubtreeItIsGiven) {
    EXPECT_EQ(Walk(kTree, u"\\Storage\\"),
              "\\Storage\\mods.d\\a.cfg\r\n*** CeFindAllFiles failed. ***\r\n"
              "\\Storage\\mods.d\\b.cfg\r\nUnable to open Windows CE file");
    EXPECT_EQ(ModsFiles(), std::vector<std::string>{"a.cfg"});
}

TEST_F(WalkTest, HoldsEachListingWhileBelowAndGivesItBackOnEveryWayOut) {
    (void)Walk(kTree, u"\\Storage\\");
    const std::vector<std::string> expected = {
        "CeRapiInit -> 0x00000000",
        "CeFindAllFiles \\Storage\\* 0x81 -> 1",
        "CeFindAllFiles \\Storage\\mods.d\\* 0x81 -> 5",
        "CeCreateFile \\Storage\\mods.d\\a.cfg 0x80000000 0x1 0x3 0x80 -> h1",
        "CeReadFile h1 4096 -> 1",
        "CeReadFile h1 4096 -> 0",
        "CeCloseHandle h1",
        "CeFindAllFiles \\Storage\\mods.d\\broken\\* 0x81 -> failed",
        "CeFindAllFiles \\Storage\\mods.d\\empty\\* 0x81 -> 0",
        "CeCreateFile \\Storage\\mods.d\\b.cfg 0x80000000 0x1 0x3 0x80 -> failed",
        "CeRapiFreeBuffer",
        "CeRapiFreeBuffer",
        "CeRapiUninit",
    };
    EXPECT_EQ(TraceLines(), expected);
}

TEST_F(WalkTest, ADirectoryWhosePatternWouldNotFitIsReportedNotListed) {
    // u'\\', a unit, not u"\\": at -O3 GCC 12 reports a false -Wrestrict
    // overlap inside libstdc++ for a one-unit literal + a string rvalue (GCC bug 105329).
    const std::u16string too_long = u'\\' + std::u16string(257, u'd') + u'\\';  // 259 units, no room for "*"
    EXPECT_EQ(Walk(kTree, too_long.c_str()), "*** Path too long: \\" + std::string(257, 'd') + "\\\r\n");
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"CeRapiInit -> 0x00000000", "CeRapiUninit"}));
}

}  // namespace
