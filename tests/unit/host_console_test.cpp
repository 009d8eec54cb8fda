// The console encoding: what bytes each message becomes on standard output.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/platform_faults.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::CapturedStdout;

struct WideCase {
    const char* what;
    std::u16string text;
    std::string bytes;
};

// A "\r\n" in a text gives CR CR LF: the CR is an ordinary byte below 256 and
// the LF becomes CR LF like any other.
const WideCase kWideCases[] = {
    {"ascii", u"Connecting to Windows CE...", "Connecting to Windows CE..."},
    {"empty", u"", ""},
    {"latin1_units_are_single_bytes", u"\u0080\u00E9\u00FF", "\x80\xE9\xFF"},
    {"units_from_256_are_question_marks", u"a\u0100b\u4E2Dc\uFFFF", "a?b?c?"},
    {"surrogates_are_question_marks", u"x\U0001F600y\xD800z", "x??y?z"},
    {"line_feed_is_cr_lf", u"Failed\n", "Failed\r\n"},
    {"several_line_feeds", u"Success\n\n\n", "Success\r\n\r\n\r\n"},
    {"cr_lf_in_text_keeps_its_cr", u"a\r\nb", "a\r\r\nb"},
    {"line_feed_inside_a_name", u"\\mods.d\\a\nb.cfg", "\\mods.d\\a\r\nb.cfg"},
    {"format_characters_are_text", u"100% %s %n %ls", "100% %s %n %ls"},
};

class WideEncoding : public testing::TestWithParam<WideCase> {};

TEST_P(WideEncoding, WritesTheExpectedBytes) {
    CapturedStdout out;
    PrintWide(GetParam().text.c_str());
    EXPECT_EQ(out.Take(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Console, WideEncoding, testing::ValuesIn(kWideCases),
                         [](const testing::TestParamInfo<WideCase>& info) { return info.param.what; });

struct NarrowCase {
    const char* what;
    std::string text;
    std::string bytes;
};

const NarrowCase kNarrowCases[] = {
    {"ascii", "starting Trelvane,exe", "starting Trelvane,exe"},
    {"empty", "", ""},
    {"high_bytes_unchanged", "\x80\xC3\xA9\xFF", "\x80\xC3\xA9\xFF"},
    {"line_feeds_are_cr_lf", "starting Trelvane,exe\n\n", "starting Trelvane,exe\r\n\r\n"},
    {"cr_lf_in_text_keeps_its_cr", "a\r\nb", "a\r\r\nb"},
    {"format_characters_are_text", "50% %d %s", "50% %d %s"},
};

class NarrowEncoding : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowEncoding, WritesTheExpectedBytes) {
    CapturedStdout out;
    PrintNarrow(GetParam().text.c_str());
    EXPECT_EQ(out.Take(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Console, NarrowEncoding, testing::ValuesIn(kNarrowCases),
                         [](const testing::TestParamInfo<NarrowCase>& info) { return info.param.what; });

// Longer than any buffer a message goes through, with line breaks falling on
// every position relative to its end.
TEST(Console, LongTextsArriveWhole) {
    std::u16string wide;
    std::string narrow;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const bool line_break = i % 7 == 3;
        wide += line_break ? u'\n' : static_cast<char16_t>(u'a' + i % 26);
        narrow += line_break ? '\n' : static_cast<char>('A' + i % 26);
        expected += line_break ? std::string("\r\n") : std::string(1, static_cast<char>('a' + i % 26));
    }
    std::string expected_narrow;
    for (char c : narrow) expected_narrow += c == '\n' ? std::string("\r\n") : std::string(1, c);

    CapturedStdout out;
    PrintWide(wide.c_str());
    PrintNarrow(narrow.c_str());
    EXPECT_EQ(out.Take(), expected + expected_narrow);
}

TEST(Console, WideAndNarrowKeepTheirOrder) {
    CapturedStdout out;
    PrintWide(u"Connecting to Windows CE...");
    PrintNarrow("n1\n");
    PrintWide(u"w2\n");
    PrintNarrow("n3");
    EXPECT_EQ(out.Take(), "Connecting to Windows CE...n1\r\nw2\r\nn3");
}

// A standard output that takes a few bytes a write, as a pipe or a terminal
// may: every byte of each message arrives once, in order.
class ShortWrites : public testing::TestWithParam<unsigned long> {};

TEST_P(ShortWrites, EveryByteArrivesOnceInOrder) {
    CapturedStdout out;
    testing_support::ShortenWrites(testing_support::WriteTarget::StandardOutput, GetParam());
    PrintWide(u"Connecting to Windows CE...");
    PrintNarrow("starting Trelvane,exe\n\n");
    testing_support::ClearPlatformFaults();
    EXPECT_EQ(out.Take(), "Connecting to Windows CE...starting Trelvane,exe\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Console, ShortWrites, testing::Values(1ul, 2ul, 5ul),
                         [](const testing::TestParamInfo<unsigned long>& info) {
                             return std::to_string(info.param) + "_bytes_a_write";
                         });

// A write that takes nothing and reports no error will take nothing the next
// time either: the message is given up, and the next one printed.
TEST(Console, AWriteThatTakesNothingGivesTheMessageUp) {
    CapturedStdout out;
    // The uses of write are counted from here, whatever ran before.
    testing_support::ClearPlatformFaults();
    testing_support::ShortenWrites(testing_support::WriteTarget::StandardOutput, 0);
    PrintNarrow("lost\n");
    const unsigned tried = testing_support::PlatformCallUses(testing_support::PlatformCall::write);
    testing_support::ClearPlatformFaults();
    PrintNarrow("kept\n");
    EXPECT_EQ(out.Take(), "kept\r\n");
    EXPECT_EQ(tried, 1u);
}

// Standard output as a pipe we can look into while the message is "printed".
class StdoutPipe : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(ends_), 0);
        saved_ = dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(dup2(ends_[1], STDOUT_FILENO), STDOUT_FILENO);
        (void)close(ends_[1]);
        ends_[1] = -1;
    }
    void TearDown() override { Restore(); }

public:
    void Restore() {
        if (saved_ >= 0) {
            (void)dup2(saved_, STDOUT_FILENO);
            (void)close(saved_);
            saved_ = -1;
        }
    }

    // What the pipe holds now, without waiting for more.
    std::string Available() {
        const int flags = fcntl(ends_[0], F_GETFL);
        (void)fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
        std::string bytes;
        char chunk[4096];
        ssize_t got;
        while ((got = read(ends_[0], chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<std::size_t>(got));
        (void)fcntl(ends_[0], F_SETFL, flags);
        return bytes;
    }

    ~StdoutPipe() override {
        Restore();
        (void)close(ends_[0]);
    }

protected:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

// Nothing may wait in a buffer of the process: the user has to see
// "Connecting..." while the connection is being made.
TEST_F(StdoutPipe, EachMessageIsOutWhenThePrintReturns) {
    PrintWide(u"Connecting to Windows CE...");
    EXPECT_EQ(Available(), "Connecting to Windows CE...");
    PrintNarrow("starting Trelvane,exe\n\n");
    EXPECT_EQ(Available(), "starting Trelvane,exe\r\n\r\n");
}

// Prints while a reader drains the pipe slowly, so that the pipe is full
// again and again; returns all that the reader got once printing was over.
// The reader has SIGALRM blocked, so the timer's signals reach the printer.
template <typename Print>
std::string DrainedSlowlyWhile(StdoutPipe& pipe, int read_end, Print print) {
    sigset_t alarm_only;
    (void)sigemptyset(&alarm_only);
    (void)sigaddset(&alarm_only, SIGALRM);
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &alarm_only, &previous);
    std::string received;
    std::thread reader([&] {
        char chunk[1024];
        ssize_t got;
        while ((got = read(read_end, chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
            (void)usleep(200);
        }
    });
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    print();
    pipe.Restore();  // the reader sees the end of the pipe
    reader.join();
    return received;
}

std::string LongMessage() {
    std::string message;
    for (int i = 0; i < 200000; ++i) message += static_cast<char>('a' + i % 26);
    return message;
}

void OnAlarm(int) {}

// The timer's signals interrupt the blocked writes again and again; every
// byte must still arrive once, in order.
TEST_F(StdoutPipe, InterruptedWritesAreResumed) {
    struct sigaction on_alarm {};
    on_alarm.sa_handler = OnAlarm;  // no SA_RESTART: the write sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &previous), 0);
    const std::string message = LongMessage();
    const std::string received = DrainedSlowlyWhile(*this, ends_[0], [&] {
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        EXPECT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
        PrintNarrow(message.c_str());
        const itimerval off{};
        (void)setitimer(ITIMER_REAL, &off, nullptr);
    });
    (void)sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(received, message);
}

// A standard output that someone sharing it made non-blocking refuses writes
// while it is full; the message must wait for room, not lose bytes.
TEST_F(StdoutPipe, ANonBlockingOutputIsWaitedFor) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    ASSERT_EQ(fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK), 0);
    const std::string message = LongMessage();
    const std::string received = DrainedSlowlyWhile(*this, ends_[0], [&] { PrintNarrow(message.c_str()); });
    EXPECT_EQ(received, message);
}

}  // namespace
