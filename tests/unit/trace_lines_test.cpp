// The tests' reader of the device trace: it takes back every line the device
// writes, parts and all, and refuses what no operation's layout allows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/emulated/trace.h"
#include "tests/support/trace_lines.h"

namespace {

using emulated::Operation;
using testing_support::ParseTraceLine;

struct LineCase {
    const char* label;
    std::string line;
    // None for a line that records no call.
    std::optional<Operation> operation;
    std::string path;
    std::vector<std::string> arguments;
    std::optional<std::string> answer;
};

const LineCase kLines[] = {
    {"init", "CeRapiInit -> 0x80004005", Operation::CeRapiInit, "", {}, "0x80004005"},
    {"uninit_answering_nothing", "CeRapiUninit", Operation::CeRapiUninit, "", {}, std::nullopt},
    {"free_buffer_refused",
     "CeRapiFreeBuffer -> invalid buffer",
     Operation::CeRapiFreeBuffer,
     "",
     {},
     "invalid buffer"},
    {"listing", "CeFindAllFiles \\d\\* 0x81 -> 2", Operation::CeFindAllFiles, "\\d\\*", {"0x81"}, "2"},
    // The last mark ends the arguments, and the values are counted from the end.
    {"path_holding_blanks_and_the_mark",
     "CeFindAllFiles \\a b -> c\\* 0x81 -> failed",
     Operation::CeFindAllFiles,
     "\\a b -> c\\*",
     {"0x81"},
     "failed"},
    {"null_pattern_traced_empty",
     "CeFindAllFiles  0x81 -> failed",
     Operation::CeFindAllFiles,
     "",
     {"0x81"},
     "failed"},
    {"open",
     "CeCreateFile \\d\\f 0x80000000 0x1 0x3 0x80 -> h1",
     Operation::CeCreateFile,
     "\\d\\f",
     {"0x80000000", "0x1", "0x3", "0x80"},
     "h1"},
    {"read", "CeReadFile h1 4096 -> 0", Operation::CeReadFile, "", {"h1", "4096"}, "0"},
    {"close", "CeCloseHandle h1", Operation::CeCloseHandle, "", {"h1"}, std::nullopt},
    {"request", "CeRapiInitEx -> 0x00000000", Operation::CeRapiInitEx, "", {}, "0x00000000"},
    {"attempt_ended", "AttemptEnded -> 0x80004005", Operation::AttemptEnded, "", {}, "0x80004005"},
    {"uninit_stopping_an_attempt", "CeRapiUninit -> stopped", Operation::CeRapiUninit, "", {}, "stopped"},
    {"unknown_operation", "CeFindFiles \\* 0x81 -> 0", std::nullopt, "", {}, std::nullopt},
    {"name_run_on", "CeRapiUninitialize", std::nullopt, "", {}, std::nullopt},
    {"too_few_values", "CeReadFile h1 -> 4", std::nullopt, "", {}, std::nullopt},
    {"a_value_too_many", "CeCloseHandle h1 h2", std::nullopt, "", {}, std::nullopt},
    {"arguments_where_none_belong", "CeRapiInit 0x1 -> 0x00000000", std::nullopt, "", {}, std::nullopt},
    {"open_without_a_path", "CeCreateFile 0x80000000 0x1 0x3 0x80 -> h1", std::nullopt, "", {}, std::nullopt},
};

TEST(TraceLines, ReadsEachLayoutAndRefusesWhatNoneAllows) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.label);
        const auto call = ParseTraceLine(c.line);
        ASSERT_EQ(call.has_value(), c.operation.has_value());
        if (!call) continue;
        EXPECT_EQ(call->operation, *c.operation);
        EXPECT_EQ(call->path, c.path);
        EXPECT_EQ(call->arguments, c.arguments);
        EXPECT_EQ(call->answer, c.answer);
    }
}

TEST(TraceLines, ReadsBackWhatTheDeviceWrites) {
    const struct {
        std::string line;
        Operation operation;
    } written[] = {
        {emulated::Answered(emulated::InitCall(), emulated::StatusText(0)), Operation::CeRapiInit},
        {emulated::UninitCall(), Operation::CeRapiUninit},
        {emulated::Answered(emulated::FindAllFilesCall(u"\\a b\\*", 0x81), "1"), Operation::CeFindAllFiles},
        {emulated::FreeBufferCall(), Operation::CeRapiFreeBuffer},
        {emulated::Answered(emulated::CreateFileCall(u"\\a b\\c", 0x80000000, 1, 3, 0x80), "h1"),
         Operation::CeCreateFile},
        {emulated::Answered(emulated::ReadFileCall(1, 4096), "7"), Operation::CeReadFile},
        {emulated::CloseHandleCall(1), Operation::CeCloseHandle},
        {emulated::Answered(emulated::InitExCall(), emulated::StatusText(0)), Operation::CeRapiInitEx},
        {emulated::Answered(emulated::AttemptEndedCall(), emulated::StatusText(-5)), Operation::AttemptEnded},
        {emulated::Answered(emulated::UninitCall(), emulated::kStopped), Operation::CeRapiUninit},
    };
    for (const auto& w : written) {
        SCOPED_TRACE(w.line);
        const auto call = ParseTraceLine(w.line);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->operation, w.operation);
    }
    const auto open = ParseTraceLine(written[4].line);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->path, "\\a b\\c");
    EXPECT_EQ(open->arguments, (std::vector<std::string>{"0x80000000", "0x1", "0x3", "0x80"}));
}

}  // namespace
