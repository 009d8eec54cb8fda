// The emulated device seen through the seven exported operations, as the tool
// sees it: connections, listings, reads, faults and the trace of each call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/emulated/device.h"
#include "device/rapi.h"
#include "tests/support/device_walk.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Builds the opaque handle from a plain number, because the device numbers its open files from 1
// for each connection. Tests compare with Handle(1) for the first open after a connect, and pass
// numbers that were not handed out, such as 0 or 77, to see them refused or left alone.
HANDLE Handle(std::uintptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// One listing record cut down to the two fields the tests compare. The name stays in UTF-16 units,
// so a name that has no valid UTF-8 form still compares exactly. The defaulted equality lets
// EXPECT_EQ compare whole vectors, order included.
struct Listed {
    std::u16string name;
    DWORD attributes;
    bool operator==(const Listed&) const = default;
};

// Prints an entry when an expectation fails. Units from 0x80 up come out as "?", so two different
// names may look alike in the message although the comparison used the real units. The base goes
// back to decimal because the stream belongs to the caller.
std::ostream& operator<<(std::ostream& out, const Listed& entry) {
    out << "{";
    for (char16_t unit : entry.name) out << (unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "?");
    return out << ", 0x" << std::hex << entry.attributes << std::dec << "}";
}

// A device for the test: an image or a folder in a fresh folder, traced to
// trace.txt beside it. Every test ends disconnected.
class DeviceTest : public testing::Test {
protected:
    // The exported operations take no connection argument, so the connection outlives the fixture
    // unless it is ended here. The result is dropped because a test may have disconnected already,
    // which makes this call answer E_FAIL. It runs before the members are destroyed, so the device
    // lets go before its folder and variables do.
    void TearDown() override { (void)CeRapiUninit(); }

    void UseDevice(const std::optional<std::string>& device) {
        // The old setting must end before the new one begins. Assigning straight over it would
        // build the new ScopedEnv first and destroy the old one afterwards, and that destructor
        // would put back the value from before the test over the one just set.
        device_env_.reset();
        device_env_ = std::make_unique<ScopedEnv>("MODCOLLECT_DEVICE", device);
    }

    void UseImage(const std::string& json) {
        // Writes the image and points the device at it without connecting, so a test can choose
        // between CeRapiInit and CeRapiInitEx. A connection that is already open goes on with what
        // it read; the new image counts from the next connect.
        folder_.WriteImage(json);
        UseDevice((folder_.Root() / "device.json").string());
    }

    // Hands back whatever the device answers, success or not, for the test to judge. A connect
    // also starts the trace afresh, so after a second Connect in one test TraceLines() holds just
    // the lines of the new connection.
    HRESULT Connect(const std::string& json) {
        UseImage(json);
        return CeRapiInit();
    }

    std::string TraceText() const { return folder_.TraceText(); }

    std::vector<std::string> TraceLines() const { return folder_.TraceLines(); }

    std::string LastTraceLine() const {
        const auto lines = TraceLines();
        // An empty trace gives an empty string, so a comparison fails with a readable message
        // where back() on an empty vector would be undefined.
        return lines.empty() ? std::string() : lines.back();
    }

    // The listing, given back at once; none when the call fails.
    std::optional<std::vector<Listed>> List(const std::u16string& pattern) {
        // Starts at a number that no listing here has, so a call that succeeds without setting the
        // count cannot pass for an empty listing.
        DWORD count = 99;
        LPCE_FIND_DATA array = nullptr;
        if (!CeFindAllFiles(pattern.c_str(), FAF_ATTRIBUTES | FAF_NAME, &count, &array)) return std::nullopt;
        std::vector<Listed> entries;
        // The name is taken up to its first zero unit, so this helper suits names that end within
        // their record. The test of a name without a terminator reads the records itself.
        for (DWORD i = 0; i < count; ++i) entries.push_back({array[i].cFileName, array[i].dwFileAttributes});
        // An empty listing hands over no array, and freeing null is refused, so there is nothing
        // to give back then. Otherwise the free leaves its own trace line: after a successful List
        // of a folder with entries, the last line is CeRapiFreeBuffer and not the listing.
        if (array != nullptr) {
            EXPECT_EQ(CeRapiFreeBuffer(array), S_OK);
        }
        return entries;
    }

    HANDLE Open(const std::u16string& path) {
        // The arguments the device accepts for reading. In the trace they appear as 0x80000000 0x1
        // 0x3 0x80: access, sharing, disposition and attributes.
        return CeCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Reads to the end in requests of the given size; none when a read fails.
    std::optional<std::string> ReadAll(const std::u16string& path, DWORD request) {
        const HANDLE file = Open(path);
        if (file == INVALID_HANDLE_VALUE) return std::nullopt;
        std::string bytes;
        std::vector<char> buffer(request);
        for (;;) {
            // Set to a value the device would not report for these requests, so that the check
            // after a failed read shows the device itself cleared the count.
            DWORD got = 12345;
            if (!CeReadFile(file, buffer.data(), request, &got, nullptr)) {
                EXPECT_EQ(got, 0u);
                (void)CeCloseHandle(file);
                return std::nullopt;
            }
            // The append below trusts the count to stay within the buffer of request bytes. This
            // helper is therefore for files whose reads count truly; the test of the count fault
            // reads by hand.
            EXPECT_LE(got, request);
            // A successful read of zero bytes is how the end of the file shows itself. A short
            // read is not the end, since a file with a chunk size delivers less than asked all the
            // way through.
            if (got == 0) break;
            bytes.append(buffer.data(), got);
        }
        EXPECT_TRUE(CeCloseHandle(file));
        return bytes;
    }

    // Declared first and so destroyed last: the variables below are restored while the folder they
    // point into still exists.
    testing_support::DeviceFolder folder_;
    // Unset for the whole test, so values in the environment of the test run cannot slow a
    // connection or put it off. A test that wants one of them sets its own ScopedEnv on top, which
    // gives way to this one at the end of its scope.
    ScopedEnv latency_env_{"MODCOLLECT_DEVICE_LATENCY_US", std::nullopt};
    ScopedEnv connect_env_{"MODCOLLECT_DEVICE_CONNECT_MS", std::nullopt};
    // Held by pointer because UseDevice replaces it during a test, which the ScopedEnv members
    // above, being neither copyable nor assignable, do not allow.
    std::unique_ptr<ScopedEnv> device_env_;
};

// Every operation but CeRapiInit, with the trace line each must leave.
void ExpectEveryOperationRefused(const std::function<std::string()>& last_line, const std::string& suffix) {
    // Count and array start as something other than zero and null, so the checks prove that a
    // refused listing clears both. The pointer is a mere marker and is not read through. last_line
    // is a function and not a string because each call below adds a line of its own.
    DWORD count = 7;
    LPCE_FIND_DATA array = reinterpret_cast<LPCE_FIND_DATA>(&count);
    EXPECT_FALSE(CeFindAllFiles(u"\\*", 0x81, &count, &array));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(last_line(), "CeFindAllFiles \\* 0x81 -> " + suffix);
    // This address was not handed out by a listing, yet the trace must give the suffix and not
    // "invalid buffer": the missing connection is found before the argument is looked at. The same
    // holds for handle 1 below, which is not reported as an invalid handle.
    EXPECT_EQ(CeRapiFreeBuffer(&count), E_FAIL);
    EXPECT_EQ(last_line(), "CeRapiFreeBuffer -> " + suffix);
    EXPECT_EQ(CeCreateFile(u"\\f", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(last_line(), "CeCreateFile \\f 0x80000000 0x1 0x3 0x80 -> " + suffix);
    char buffer[8];
    DWORD got = 5;
    EXPECT_FALSE(CeReadFile(Handle(1), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(last_line(), "CeReadFile h1 8 -> " + suffix);
    EXPECT_FALSE(CeCloseHandle(Handle(1)));
    EXPECT_EQ(last_line(), "CeCloseHandle h1 -> " + suffix);
    EXPECT_EQ(CeRapiUninit(), E_FAIL);
    EXPECT_EQ(last_line(), "CeRapiUninit -> " + suffix);
}

// --- Connections ---

TEST_F(DeviceTest, NoDeviceAttachedWhenUnsetOrEmpty) {
    // An unset variable and an empty one mean the same thing, that no device is attached. That is
    // an ordinary state, so the connect fails without a word on standard error, unlike a device
    // that is named but cannot be used.
    for (const std::optional<std::string>& device :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        UseDevice(device);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CeRapiInit(), E_FAIL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(TraceText(), "CeRapiInit -> 0x80004005\n");
        ExpectEveryOperationRefused([this] { return LastTraceLine(); }, "not connected");
    }
}

TEST_F(DeviceTest, UnusableDeviceSaysWhyOnOneLine) {
    struct Case {
        const char* label;
        std::string device;
        const char* says;
    };
    // The entry has a name but neither content nor children, so this text is valid JSON and still
    // no valid image. That sets it apart from the empty file, which already fails as JSON.
    WriteFileBytes(folder_.Root() / "bad.json", R"({"entries": [{"name": "a"}]})");
    WriteFileBytes(folder_.Root() / "empty.json", "");
    // Nothing writes the FIFO: reading it as an image would wait for good.
    ASSERT_EQ(mkfifo((folder_.Root() / "fifo.json").c_str(), 0600), 0);
    // Sparse, so that they take no room: zero bytes, and so not JSON once read.
    const std::uint64_t limit = std::uint64_t{64} << 20;
    WriteFileBytes(folder_.Root() / "largest.json", "");
    // The two files lie on either side of the limit. 64 << 20 is 67108864 bytes, and a file of
    // exactly that size is still read and fails only as not being JSON; one byte more is turned
    // away for its size.
    ASSERT_EQ(truncate((folder_.Root() / "largest.json").c_str(), static_cast<off_t>(limit)), 0);
    WriteFileBytes(folder_.Root() / "too-large.json", "");
    ASSERT_EQ(truncate((folder_.Root() / "too-large.json").c_str(), static_cast<off_t>(limit + 1)), 0);
    const Case cases[] = {
        {"missing path", (folder_.Root() / "missing").string(), "does not exist"},
        {"malformed image", (folder_.Root() / "bad.json").string(), "malformed image"},
        {"empty image", (folder_.Root() / "empty.json").string(), "not JSON"},
        {"FIFO", (folder_.Root() / "fifo.json").string(), "is a FIFO, so it is not read as an image"},
        {"endless device", "/dev/zero", "is a character device, so it is not read as an image"},
        {"image of the largest size", (folder_.Root() / "largest.json").string(), "not JSON"},
        {"image above the largest size", (folder_.Root() / "too-large.json").string(),
         "is larger than 67108864 bytes (64 MiB), the most an image may take"},
        // A regular file by its kind, whose reading fails: the process's own
        // memory, where nothing lies at the start.
        {"image whose read fails", "/proc/self/mem", "cannot read the image /proc/self/mem: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UseDevice(c.device);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CeRapiInit(), E_FAIL);
        const std::string said = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this tests the prefix. The newline
        // check below asks that the first newline is also the last character, which makes the
        // message exactly one line.
        EXPECT_EQ(said.rfind("modcollect device: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        // Each CeRapiInit starts the trace anew, so one line is expected however many cases ran
        // before. The check has to come before the listing below, which adds a line.
        EXPECT_EQ(TraceLines(), std::vector<std::string>{"CeRapiInit -> 0x80004005"});
        EXPECT_FALSE(List(u"\\*"));
    }
}

TEST_F(DeviceTest, ConnectIsWhatInitReturns) {
    struct Case {
        const char* connect;
        HRESULT result;
        const char* line;
        bool connected;
    };
    // The sign of the code decides: zero and above is a success and connects, below zero is a
    // failure. So 2147483647 (0x7FFFFFFF) connects and -1 (0xFFFFFFFF) does not. -2147467259 is
    // E_FAIL written as a signed number, 0x80004005 in the trace.
    const Case cases[] = {
        {"0", S_OK, "CeRapiInit -> 0x00000000", true},
        {"1", 1, "CeRapiInit -> 0x00000001", true},
        {"2147483647", 0x7FFFFFFF, "CeRapiInit -> 0x7FFFFFFF", true},
        {"-1", -1, "CeRapiInit -> 0xFFFFFFFF", false},
        {"-2147467259", E_FAIL, "CeRapiInit -> 0x80004005", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        EXPECT_EQ(Connect(std::string(R"({"connect": )") + c.connect + "}"), c.result);
        EXPECT_EQ(TraceLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(List(u"\\*").has_value(), c.connected);
        EXPECT_EQ(CeRapiUninit(), c.connected ? S_OK : E_FAIL);
    }
}

TEST_F(DeviceTest, NothingAnswersAfterUninit) {
    ASSERT_EQ(Connect(R"({"entries": [{"name": "f", "text": "x"}]})"), S_OK);
    // The file is left open on purpose. It goes with the connection, so the later read and close
    // of handle 1 must answer "not connected", just as for a handle that was not opened at all.
    ASSERT_NE(Open(u"\\f"), INVALID_HANDLE_VALUE);
    ASSERT_EQ(CeRapiUninit(), S_OK);
    EXPECT_EQ(LastTraceLine(), "CeRapiUninit");
    ExpectEveryOperationRefused([this] { return LastTraceLine(); }, "not connected");
}

TEST_F(DeviceTest, InitStartsAfreshAndRereadsTheDevice) {
    // Leaves an open file and an unfreed listing behind, then connects again with no CeRapiUninit
    // between. The second connect has to drop both by itself.
    ASSERT_EQ(Connect(R"({"entries": [{"name": "old", "text": "x"}]})"), S_OK);
    ASSERT_EQ(Open(u"\\old"), Handle(1));
    DWORD count = 0;
    LPCE_FIND_DATA held = nullptr;
    ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &held));

    WriteFileBytes(folder_.Root() / "device.json",
                   R"({"connect": 1, "entries": [{"name": "new", "text": "y"}]})");
    EXPECT_EQ(CeRapiInit(), 1);
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"CeRapiInit -> 0x00000001"});
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{u"new", 0x80}}));
    EXPECT_EQ(Open(u"\\old"), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CeCloseHandle(Handle(1)));  // the earlier connection's file went with it
    // A listing belongs to the connection that made it. After the new connect its pointer is
    // stale, so it may be handed back to see it refused but must not be read through.
    EXPECT_EQ(CeRapiFreeBuffer(held), E_FAIL);
    EXPECT_EQ(Open(u"\\new"), Handle(1));  // handles count afresh
}

TEST_F(DeviceTest, UntraceableDeviceStillWorks) {
    // The folder in this path is not created, so the trace file cannot be opened. That costs one
    // line on standard error and the trace, while connecting and reading go on as usual.
    ScopedEnv trace("MODCOLLECT_DEVICE_TRACE", (folder_.Root() / "no-folder" / "trace.txt").string());
    UseImage(R"({"entries": [{"name": "f", "text": "x"}]})");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CeRapiInit(), S_OK);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("modcollect device: ", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(ReadAll(u"\\f", 16), "x");
}

// Told by the device's count of round trips waited out, not by a clock: how
// long a wait takes is the machine's business, which calls wait is the device's.
TEST_F(DeviceTest, LatencyDelaysEveryOperationButFreeBuffer) {
    // Takes the difference of the counter around one call, so the waits of earlier calls do not
    // matter. The calls are passed as lambdas returning void because ASSERT macros return from the
    // function they stand in; a failed one ends the lambda and not the test.
    const auto waits = [](const std::function<void()>& call) {
        const std::uint64_t before = emulated::RoundTripsWaited();
        call();
        return emulated::RoundTripsWaited() - before;
    };
    ScopedEnv latency("MODCOLLECT_DEVICE_LATENCY_US", "1");
    EXPECT_EQ(waits([this] { ASSERT_EQ(Connect(R"({"entries": [{"name": "f", "text": "x"}]})"), S_OK); }),
              1u);
    DWORD count = 0;
    LPCE_FIND_DATA array = nullptr;
    EXPECT_EQ(waits([&] { ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &array)); }), 1u);
    // Freeing gives back memory on the tool's side of the link, so it costs no round trip.
    EXPECT_EQ(waits([&] { EXPECT_EQ(CeRapiFreeBuffer(array), S_OK); }), 0u);
    HANDLE file = INVALID_HANDLE_VALUE;
    EXPECT_EQ(waits([&] { file = Open(u"\\f"); }), 1u);
    char buffer[4];
    DWORD got = 0;
    EXPECT_EQ(waits([&] { EXPECT_TRUE(CeReadFile(file, buffer, sizeof buffer, &got, nullptr)); }), 1u);
    EXPECT_EQ(waits([&] { EXPECT_TRUE(CeCloseHandle(file)); }), 1u);
    // A refused call waits as well: handle 3 was not opened, but the request still has to reach
    // the device to be turned down.
    EXPECT_EQ(waits([] { EXPECT_FALSE(CeCloseHandle(Handle(3))); }), 1u);
    EXPECT_EQ(waits([] { EXPECT_EQ(CeRapiUninit(), S_OK); }), 1u);
}

// --- The connection's time ---

// A connection asked for with CeRapiInitEx: its answer and the record as the
// call left it.
struct Attempt {
    HRESULT answer;
    RAPIINIT init;
};

Attempt BeginAttempt() {
    Attempt attempt{};
    // CeRapiInitEx accepts only a record that states its own exact size. The 12345 marks the
    // result as not yet written, so a test can tell the device's answer from a field left alone.
    attempt.init.cbSize = sizeof attempt.init;
    attempt.init.hrRapiInit = 12345;
    attempt.answer = CeRapiInitEx(&attempt.init);
    return attempt;
}

// The call returns at once; the device answers as not connected until the
// event is set, and as connected from then on.
TEST_F(DeviceTest, TheConnectionIsMadeWhenTheDeviceSays) {
    // One second is long enough for the poll and the refused listing below to run before the
    // connection is made. The wait that follows allows a minute, so a slow machine does not fail
    // the test.
    ScopedEnv later("MODCOLLECT_DEVICE_CONNECT_MS", "1000");
    UseImage(R"({"entries": [{"name": "f", "text": "x"}]})");
    const Attempt attempt = BeginAttempt();
    ASSERT_EQ(attempt.answer, S_OK);
    ASSERT_NE(attempt.init.heRapiInit, nullptr);
    EXPECT_EQ(attempt.init.cbSize, sizeof attempt.init);
    // A wait of 0 only polls: WAIT_TIMEOUT says the event is not set yet, without spending any of
    // the second.
    EXPECT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(List(u"\\*"));
    ASSERT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(attempt.init.hrRapiInit, S_OK);
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{u"f", 0x80}}));
    EXPECT_EQ(CeRapiUninit(), S_OK);
    // The end of the attempt has a line of its own, between the listing that was refused and the
    // one that was answered. Waiting on the event leaves none.
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                                "CeRapiInitEx -> 0x00000000", "CeFindAllFiles \\* 0x81 -> not connected",
                                "AttemptEnded -> 0x00000000", "CeFindAllFiles \\* 0x81 -> 1",
                                "CeRapiFreeBuffer", "CeRapiUninit"}));
}

// Once made, the connection answers as the device does: an image's connect,
// or the failure of no device at all.
TEST_F(DeviceTest, TheAttemptEndsWithTheDevicesAnswer) {
    struct Case {
        const char* label;
        std::optional<std::string> connect_ms;
        std::optional<std::string> image;  // none: no device
        HRESULT result;
        const char* ended;
    };
    const Case cases[] = {
        {"at once by default", std::nullopt, R"({"connect": 0})", S_OK, "AttemptEnded -> 0x00000000"},
        {"a success code", "0", R"({"connect": 1})", 1, "AttemptEnded -> 0x00000001"},
        {"a failure at once", "0", R"({"connect": -5})", -5, "AttemptEnded -> 0xFFFFFFFB"},
        {"a failure later", "200", R"({"connect": -2147467259})", E_FAIL, "AttemptEnded -> 0x80004005"},
        {"no device", "200", std::nullopt, E_FAIL, "AttemptEnded -> 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScopedEnv when("MODCOLLECT_DEVICE_CONNECT_MS", c.connect_ms);
        if (c.image) {
            UseImage(*c.image);
        } else {
            UseDevice(std::nullopt);
        }
        // The call itself succeeds in each case, even with no device attached. A failure arrives
        // later, through the event and the result in the record, so a caller has to check both the
        // answer and the record.
        const Attempt attempt = BeginAttempt();
        ASSERT_EQ(attempt.answer, S_OK);
        ASSERT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 60000), WAIT_OBJECT_0);
        EXPECT_EQ(attempt.init.hrRapiInit, c.result);
        const bool connected = c.result >= 0;
        EXPECT_EQ(List(u"\\*").has_value(), connected);
        EXPECT_EQ(CeRapiUninit(), connected ? S_OK : E_FAIL);
        // These images have no entries, so a connected listing answers 0 and hands over no array.
        // List then frees nothing, and the trace has exactly four lines whether or not the
        // connection was made.
        const std::string listed =
            connected ? "CeFindAllFiles \\* 0x81 -> 0" : "CeFindAllFiles \\* 0x81 -> not connected";
        EXPECT_EQ(TraceLines(),
                  (std::vector<std::string>{"CeRapiInitEx -> 0x00000000", c.ended, listed,
                                            connected ? "CeRapiUninit" : "CeRapiUninit -> not connected"}));
    }
}

// A device that never connects: the event is never set, and CeRapiUninit
// stops the attempt, at its time or before it.
TEST_F(DeviceTest, UninitStopsAnAttemptThatHasNotEnded) {
    // -1 is a device that does not connect at all, 300 one that would have in time. For the
    // second, the wait of 100 ms ends before the connection is due, so CeRapiUninit meets an
    // attempt still under way.
    for (const char* connect_ms : {"-1", "300"}) {
        SCOPED_TRACE(connect_ms);
        const ScopedEnv when("MODCOLLECT_DEVICE_CONNECT_MS", connect_ms);
        UseImage(R"({"entries": [{"name": "f", "text": "x"}]})");
        const Attempt attempt = BeginAttempt();
        ASSERT_EQ(attempt.answer, S_OK);
        EXPECT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 100), WAIT_TIMEOUT);
        EXPECT_FALSE(List(u"\\*"));
        // Stopping a pending attempt counts as a success, traced as "stopped". The second call
        // further down finds neither an attempt nor a connection and fails.
        EXPECT_EQ(CeRapiUninit(), S_OK);
        // Well past the time it would have been made.
        EXPECT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 1000), WAIT_TIMEOUT);
        EXPECT_FALSE(List(u"\\*"));
        EXPECT_EQ(CeRapiUninit(), E_FAIL);
        EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                                    "CeRapiInitEx -> 0x00000000", "CeFindAllFiles \\* 0x81 -> not connected",
                                    "CeRapiUninit -> stopped", "CeFindAllFiles \\* 0x81 -> not connected",
                                    "CeRapiUninit -> not connected"}));
    }
}

// CeRapiInit returns once the connection is made, and for a device that never
// connects not at all.
TEST_F(DeviceTest, InitWaitsForTheConnection) {
    // Only a lower bound is checked, on the steady clock, so a slow machine or a changed wall
    // clock cannot fail the test. The time spent writing the image falls inside the measured span
    // and can only lengthen it.
    const ScopedEnv later("MODCOLLECT_DEVICE_CONNECT_MS", "300");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect(R"({"connect": 1, "entries": [{"name": "f", "text": "x"}]})"), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"CeRapiInit -> 0x00000001"});
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{u"f", 0x80}}));

    // Laid over the 300 set above. A call that does not return would hang the whole run, so it is
    // made in a child process that inherits this variable and the image.
    const ScopedEnv never("MODCOLLECT_DEVICE_CONNECT_MS", "-1");
    // Ended by the alarm, at its default, a second later, if CeRapiInit never returns.
    EXPECT_EQ(testing_support::InChild([] {
                  (void)signal(SIGALRM, SIG_DFL);
                  (void)alarm(1);
                  (void)CeRapiInit();
                  // Reached only if CeRapiInit returns, and then the child's result is 0. Ended by
                  // the alarm, the child reports 1000 plus the signal number, 1014 on Linux where
                  // SIGALRM is 14.
                  return 0;
              }),
              1000 + SIGALRM);
}

// The variable takes a plain decimal number from -1 to 2147483647 and nothing around it: no plus
// sign, blank, unit, exponent or hex prefix, and no "-0". 2147483648 is one above the largest, and
// the twenty-digit value does not fit in 64 bits.
TEST_F(DeviceTest, AConnectionTimeThatIsNoneIsRefused) {
    UseImage(R"({"entries": [{"name": "f", "text": "x"}]})");
    for (const char* connect_ms :
         {"abc", "-2", "-0", "+5", " 5", "5 ", "5ms", "1e3", "0x10", "2147483648", "99999999999999999999"}) {
        SCOPED_TRACE(connect_ms);
        const ScopedEnv when("MODCOLLECT_DEVICE_CONNECT_MS", connect_ms);
        const std::string says =
            std::string("modcollect device: MODCOLLECT_DEVICE_CONNECT_MS is \"") + connect_ms + "\": ";

        testing::internal::CaptureStderr();
        EXPECT_EQ(CeRapiInit(), E_FAIL);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind(says, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_EQ(TraceLines(), std::vector<std::string>{"CeRapiInit -> 0x80004005"});

        // The attempt fails at once, as for a device that cannot be read.
        testing::internal::CaptureStderr();
        // Standard error is captured around this call alone, which shows that the complaint comes
        // while the attempt is begun and not when its result is collected.
        const Attempt attempt = BeginAttempt();
        said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(attempt.answer, S_OK);
        // Polled without waiting, since the failed attempt must have set its event by the time the
        // call returns.
        EXPECT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 0), WAIT_OBJECT_0);
        EXPECT_EQ(attempt.init.hrRapiInit, E_FAIL);
        EXPECT_EQ(said.rfind(says, 0), 0u) << said;
        EXPECT_FALSE(List(u"\\*"));
        EXPECT_EQ(TraceLines(),
                  (std::vector<std::string>{"CeRapiInitEx -> 0x00000000", "AttemptEnded -> 0x80004005",
                                            "CeFindAllFiles \\* 0x81 -> not connected"}));
    }
    // The edges of what is taken, said nothing of.
    for (const char* connect_ms : {"0", "2147483647"}) {
        SCOPED_TRACE(connect_ms);
        const ScopedEnv when("MODCOLLECT_DEVICE_CONNECT_MS", connect_ms);
        testing::internal::CaptureStderr();
        const Attempt attempt = BeginAttempt();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(attempt.answer, S_OK);
        // With 0 the event is set on return; with 2147483647, nearly 25 days, it stays unset. That
        // last attempt is still pending when the test ends, and TearDown stops it.
        EXPECT_EQ(WaitForSingleObject(attempt.init.heRapiInit, 0),
                  std::string(connect_ms) == "0" ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // The record holds the coming result in both cases, even while the longer attempt still
        // waits. A result of S_OK therefore does not mean connected; the event has to be seen
        // first.
        EXPECT_EQ(attempt.init.hrRapiInit, S_OK);
    }
}

// A record of another size begins no attempt and hands back no event.
TEST_F(DeviceTest, AttemptNeedsARecordOfItsSize) {
    UseImage(R"({"entries": [{"name": "f", "text": "x"}]})");
    EXPECT_EQ(CeRapiInitEx(nullptr), E_INVALIDARG);
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"CeRapiInitEx -> 0x80070057"});
    // No size at all, one byte short and one byte over: the size has to match exactly, and a
    // larger record is not taken as a newer one.
    for (const DWORD size : {DWORD{0}, DWORD{sizeof(RAPIINIT) - 1}, DWORD{sizeof(RAPIINIT) + 1}}) {
        SCOPED_TRACE(size);
        RAPIINIT init{};
        init.cbSize = size;
        // Marker values. A refused call must leave the record as it was, so a caller cannot
        // mistake anything in it for an event to wait on. The handle is only compared, not used.
        init.heRapiInit = Handle(77);
        init.hrRapiInit = 12345;
        EXPECT_EQ(CeRapiInitEx(&init), E_INVALIDARG);
        EXPECT_EQ(init.heRapiInit, Handle(77));
        EXPECT_EQ(init.hrRapiInit, 12345);
        EXPECT_FALSE(List(u"\\*"));
        // Fails because no attempt was begun; with one pending this would answer S_OK.
        EXPECT_EQ(CeRapiUninit(), E_FAIL);
    }
}

// The request crosses the link as every other call does.
TEST_F(DeviceTest, TheRequestTakesTheLatencyOfTheLink) {
    // One microsecond is enough, because the waits are counted and not timed. Just one is
    // expected: making the connection afterwards adds no round trip of its own.
    const ScopedEnv latency("MODCOLLECT_DEVICE_LATENCY_US", "1");
    UseImage("{}");
    const std::uint64_t before = emulated::RoundTripsWaited();
    EXPECT_EQ(BeginAttempt().answer, S_OK);
    EXPECT_EQ(emulated::RoundTripsWaited() - before, 1u);
}

// --- Listings ---

TEST_F(DeviceTest, ListingHoldsTheChildrenInTheImageOrder) {
    ASSERT_EQ(Connect(R"({"entries": [
        {"name": "zeta", "text": ""},
        {"name": "Alpha", "attributes": 3, "entries": [{"name": "inner", "attributes": 33, "text": ""}]},
        {"name": "mid", "attributes": 16, "size": 5}]})"),
              S_OK);
    DWORD count = 0;
    LPCE_FIND_DATA array = nullptr;
    ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &array));
    ASSERT_EQ(count, 3u);
    const CE_FIND_DATA zero{};
    for (DWORD i = 0; i < count; ++i) {
        // Blanks the two fields that were asked for in a copy and compares the rest, byte for
        // byte, with a zeroed record. Stray data in a time or size field, or in a field added
        // later, fails here without being named.
        CE_FIND_DATA others = array[i];
        others.dwFileAttributes = 0;
        std::fill(std::begin(others.cFileName), std::end(others.cFileName), u'\0');
        EXPECT_EQ(std::memcmp(&others, &zero, sizeof zero), 0)
            << "record " << i << " has more than name and attributes";
        const std::u16string name = array[i].cFileName;
        // The units after the end of the name have to be zero too, so nothing left over in memory
        // reaches the tool behind a short name.
        EXPECT_TRUE(std::all_of(array[i].cFileName + name.size(), std::end(array[i].cFileName),
                                [](WCHAR unit) { return unit == 0; }));
    }
    EXPECT_EQ(CeRapiFreeBuffer(array), S_OK);
    // Attributes are adjusted to the kind of entry. Alpha is a folder with 3, so the directory bit
    // joins it: 0x03 | 0x10 = 0x13. mid is a file given 16, the directory bit, and shows 0x80
    // instead. zeta names none and gets 0x80, while the 33 of inner is kept as 0x21.
    EXPECT_EQ(List(u"\\*"), (std::vector<Listed>{{u"zeta", 0x80}, {u"Alpha", 0x13}, {u"mid", 0x80}}));
    EXPECT_EQ(List(u"\\Alpha\\*"), (std::vector<Listed>{{u"inner", 0x21}}));
}

// A name of all MAX_PATH units fills its record: no terminating zero, and the
// next record starts as ever.
TEST_F(DeviceTest, UnterminatedNameFillsItsRecord) {
    // "full-" is 5 characters, so adding MAX_PATH - 5 more makes exactly MAX_PATH, which leaves no
    // room for a terminator.
    const std::string full = "full-" + std::string(MAX_PATH - 5, 'n');
    ASSERT_EQ(Connect(R"({"entries": [{"name": ")" + full + R"(", "unterminated": true, "text": ""},
                                      {"name": "next", "entries": []}]})"),
              S_OK);
    DWORD count = 0;
    LPCE_FIND_DATA array = nullptr;
    ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &array));
    ASSERT_EQ(count, 2u);
    // Built with an explicit length. Without one the string would run on past the end of the name
    // in search of a zero.
    EXPECT_EQ(std::u16string(array[0].cFileName, MAX_PATH), std::u16string(full.begin(), full.end()));
    EXPECT_EQ(array[1].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(array[1].cFileName, std::u16string(u"next"));
    EXPECT_EQ(CeRapiFreeBuffer(array), S_OK);
}

TEST_F(DeviceTest, EmptyListingHandsOverNoArray) {
    ASSERT_EQ(Connect(R"({"entries": [{"name": "d", "entries": []}]})"), S_OK);
    // Both start as something else, so the zero and the null below must have been written by the
    // call. An empty folder is a success with nothing to free, which a caller has to tell apart
    // from a failed listing.
    DWORD count = 5;
    LPCE_FIND_DATA array = reinterpret_cast<LPCE_FIND_DATA>(&count);
    EXPECT_TRUE(CeFindAllFiles(u"\\d\\*", 0x81, &count, &array));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(LastTraceLine(), "CeFindAllFiles \\d\\* 0x81 -> 0");
    ASSERT_EQ(Connect("{}"), S_OK);
    EXPECT_EQ(List(u"\\*"), std::vector<Listed>{});
}

TEST_F(DeviceTest, OnlyAHeldListingIsFreed) {
    ASSERT_EQ(Connect(R"({"entries": [{"name": "f", "text": ""}]})"), S_OK);
    // Two listings of one folder are held at once. Each has its own array, so freeing one leaves
    // the other readable.
    DWORD count = 0;
    LPCE_FIND_DATA first = nullptr;
    LPCE_FIND_DATA second = nullptr;
    ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &first));
    ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &second));
    ASSERT_NE(first, second);
    EXPECT_EQ(CeRapiFreeBuffer(second), S_OK);
    EXPECT_EQ(LastTraceLine(), "CeRapiFreeBuffer");
    EXPECT_EQ(CeRapiFreeBuffer(second), E_FAIL);
    EXPECT_EQ(LastTraceLine(), "CeRapiFreeBuffer -> invalid buffer");
    // Null, the address of an ordinary variable and a listing freed before are all refused alike:
    // only pointers the device still holds are accepted.
    EXPECT_EQ(CeRapiFreeBuffer(nullptr), E_FAIL);
    EXPECT_EQ(CeRapiFreeBuffer(&count), E_FAIL);
    EXPECT_EQ(LastTraceLine(), "CeRapiFreeBuffer -> invalid buffer");
    EXPECT_EQ(first[0].cFileName, std::u16string(u"f"));  // untouched by the failed frees
    EXPECT_EQ(CeRapiFreeBuffer(first), S_OK);
}

TEST_F(DeviceTest, PatternsArePathsTheToolBuiltExactly) {
    ASSERT_EQ(Connect(R"({"entries": [
        {"name": "a", "entries": [{"name": "b", "entries": [{"name": "deep", "text": ""}]}, {"name": "f", "text": ""}]},
        {"name": "x\\y", "entries": [{"name": "in", "text": ""}]},
        {"name": "x", "entries": []},
        {"name": ".", "entries": [{"name": "dot", "text": ""}]},
        {"name": "..", "entries": [{"name": "dotdot", "text": ""}]},
        {"name": "bad", "fail": "list", "entries": [{"name": "hidden", "text": ""}]}]})"),
              S_OK);
    struct Case {
        const char16_t* pattern;
        std::optional<std::vector<Listed>> listing;
    };
    // A path is matched against the entries' names as text. "x\y" is found as one name although a
    // folder x exists beside it, and "." and ".." are names like others, not steps through the
    // tree. So \a\.\b\* fails, since a has no child called ".". Case counts, and the pattern must
    // end in \* exactly.
    const Case cases[] = {
        {u"\\a\\b\\*", std::vector<Listed>{{u"deep", 0x80}}},
        {u"\\x\\y\\*", std::vector<Listed>{{u"in", 0x80}}},
        {u"\\x\\*", std::vector<Listed>{}},
        {u"\\.\\*", std::vector<Listed>{{u"dot", 0x80}}},
        {u"\\..\\*", std::vector<Listed>{{u"dotdot", 0x80}}},
        {u"\\A\\*", std::nullopt},
        {u"\\a*", std::nullopt},
        {u"\\a\\", std::nullopt},
        {u"\\a\\*.*", std::nullopt},
        {u"\\a\\f\\*", std::nullopt},
        {u"a\\*", std::nullopt},
        {u"\\\\*", std::nullopt},
        {u"\\a\\.\\b\\*", std::nullopt},
        {u"\\bad\\*", std::nullopt},
        {u"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.pattern)));
        EXPECT_EQ(List(c.pattern), c.listing);
        if (!c.listing) {
            // " -> failed" is 10 characters long, so this compares the end of the line whatever
            // the pattern before it. The line is the listing's own, because a failed List frees
            // nothing.
            EXPECT_EQ(LastTraceLine().substr(LastTraceLine().size() - 10), " -> failed");
        }
    }
    // The folder whose listing fails still shows up in its parent: the fault concerns only what
    // lies inside it.
    EXPECT_EQ(List(u"\\*"),
              (std::vector<Listed>{
                  {u"a", 0x10}, {u"x\\y", 0x10}, {u"x", 0x10}, {u".", 0x10}, {u"..", 0x10}, {u"bad", 0x10}}));
}

TEST_F(DeviceTest, MissingOutPointersFailTheListing) {
    ASSERT_EQ(Connect(R"({"entries": [{"name": "f", "text": ""}]})"), S_OK);
    DWORD count = 0;
    LPCE_FIND_DATA array = nullptr;
    EXPECT_FALSE(CeFindAllFiles(nullptr, 0x81, &count, &array));
    // A null pattern is traced as an empty one, which leaves two blanks in a row.
    EXPECT_EQ(LastTraceLine(), "CeFindAllFiles  0x81 -> failed");
    // With no place for the count the call hands over no array either, so the caller is not left
    // with a listing of unknown length to free.
    EXPECT_FALSE(CeFindAllFiles(u"\\*", 0x81, nullptr, &array));
    EXPECT_EQ(array, nullptr);
    EXPECT_FALSE(CeFindAllFiles(u"\\*", 0x81, &count, nullptr));
    EXPECT_EQ(LastTraceLine(), "CeFindAllFiles \\* 0x81 -> failed");
    EXPECT_TRUE(CeFindAllFiles(u"\\*", 0xFFFFFFFF, &count, &array));  // any flags answer the same
    EXPECT_EQ(LastTraceLine(), "CeFindAllFiles \\* 0xFFFFFFFF -> 1");
    EXPECT_EQ(CeRapiFreeBuffer(array), S_OK);
}

// --- Files ---

TEST_F(DeviceTest, ReadsDeliverTheFileInPiecesAndZeroAtTheEnd) {
    ASSERT_EQ(Connect(R"({"entries": [
        {"name": "t", "text": "hello, world"},
        {"name": "h", "hex": "00FF10"},
        {"name": "c", "chunk": 5, "text": "0123456789ab"},
        {"name": "e", "text": ""}]})"),
              S_OK);
    EXPECT_EQ(ReadAll(u"\\t", 4096), "hello, world");
    EXPECT_EQ(ReadAll(u"\\t", 5), "hello, world");
    // The length is given because the content starts with a zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(ReadAll(u"\\h", 1), std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(ReadAll(u"\\e", 4096), "");

    const HANDLE file = Open(u"\\c");
    char buffer[64];
    std::vector<DWORD> sizes;
    // Each read delivers the least of the request, the chunk and what remains. Of 12 bytes with a
    // chunk of 5: 4096 gets 5, 3 gets 3, the next gets the last 4, and from then on each read
    // succeeds with 0.
    for (DWORD request : {4096u, 3u, 4096u, 4096u, 4096u}) {
        DWORD got = 0;
        ASSERT_TRUE(CeReadFile(file, buffer, request, &got, nullptr));
        sizes.push_back(got);
    }
    EXPECT_EQ(sizes, (std::vector<DWORD>{5, 3, 4, 0, 0}));
    EXPECT_TRUE(CeCloseHandle(file));
}

TEST_F(DeviceTest, GeneratedBytesAreKModulo251AcrossReads) {
    ASSERT_EQ(
        Connect(R"({"entries": [{"name": "s", "size": 70000}, {"name": "c", "size": 600, "chunk": 250}]})"),
        S_OK);
    const std::string expected = testing_support::GeneratedBytes(70000);
    // 250, 251 and 252 lie around the length of the pattern, so a device that began the pattern
    // again with each read would be caught. 1 and 4096 cut the file at other places, and 100000
    // asks for more than it holds.
    for (DWORD request : {1u, 250u, 251u, 252u, 4096u, 100000u}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(ReadAll(u"\\s", request), expected);
    }
    EXPECT_EQ(ReadAll(u"\\c", 4096), expected.substr(0, 600));
}

TEST_F(DeviceTest, HugeGeneratedFileIsNotMaterialized) {
    // 9007199254740992 is 2 to the power 53, far more than memory could hold, so the bytes have to
    // be worked out for each read.
    ASSERT_EQ(Connect(R"({"entries": [{"name": "s", "size": 9007199254740992}]})"), S_OK);
    const HANDLE file = Open(u"\\s");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> buffer(1 << 20);
    DWORD got = 0;
    ASSERT_TRUE(CeReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
    ASSERT_EQ(got, buffer.size());
    EXPECT_EQ(buffer[251], 0);
    // The buffer holds 1048576 bytes, so the last index is 1048575, and 1048575 mod 251 is 148. At
    // index 251 the pattern starts over with 0.
    EXPECT_EQ(buffer.back(), (buffer.size() - 1) % 251);
    EXPECT_TRUE(CeCloseHandle(file));
}

TEST_F(DeviceTest, ReadFailsAfterTheGivenReads) {
    struct Case {
        const char* after;
        std::vector<DWORD> delivered;  // before the failure
    };
    // "abc" read 2 at a time: 2, 1, then the closing 0.
    const Case cases[] = {{"", {}},
                          {R"(, "after": 0)", {}},
                          {R"(, "after": 1)", {2}},
                          {R"(, "after": 2)", {2, 1}},
                          {R"(, "after": 3)", {2, 1, 0}}};
    // "after" is the number of reads that still succeed, and leaving it out means 0. The closing
    // read of 0 bytes counts as one of them, so with 3 the file is delivered to its end and only a
    // fourth read fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ASSERT_EQ(Connect(std::string(R"({"entries": [{"name": "f", "text": "abc", "fail": "read")") +
                          c.after + "}]}"),
                  S_OK);
        const HANDLE file = Open(u"\\f");
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        char buffer[2];
        for (DWORD expected : c.delivered) {
            DWORD got = 99;
            EXPECT_TRUE(CeReadFile(file, buffer, 2, &got, nullptr));
            EXPECT_EQ(got, expected);
        }
        // Read twice to show that the failure lasts: a second try does not deliver the bytes that
        // are left. The handle stays open all the same and still has to be closed.
        for (int again = 0; again < 2; ++again) {
            DWORD got = 99;
            EXPECT_FALSE(CeReadFile(file, buffer, 2, &got, nullptr));
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(LastTraceLine(), "CeReadFile h1 2 -> failed");
        }
        EXPECT_TRUE(CeCloseHandle(file));
    }
    // With more reads allowed than the file needs, it reads to the end.
    ASSERT_EQ(Connect(R"({"entries": [{"name": "f", "text": "abc", "fail": "read", "after": 4}]})"), S_OK);
    // ReadAll needs three reads here, of 2, 1 and 0 bytes, so it is done before the fault sets in
    // after the fourth.
    EXPECT_EQ(ReadAll(u"\\f", 2), "abc");
}

// A device that breaks the read's rule: the read named reports more bytes
// than asked, while the buffer still gets no more than asked; the reads
// before and after it answer truly.
TEST_F(DeviceTest, CountFaultReportsMoreThanAskedAndFillsNoMore) {
    ASSERT_EQ(Connect(R"({"entries": [
        {"name": "f", "text": "abcde", "fail": "count", "after": 1},
        {"name": "far", "text": "xyz", "fail": "count", "excess": 4294967295}]})"),
              S_OK);
    struct {
        char buffer[2];
        char guard[6];
    } space{};
    // Fills buffer and guard with a known byte. The guard lies right behind the two bytes the
    // device may write, so anything written beyond the request changes a "#".
    std::memset(&space, '#', sizeof space);
    const HANDLE file = Open(u"\\f");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string placed;
    std::vector<DWORD> reported;
    for (int read = 0; read < 4; ++read) {
        DWORD got = 0;
        ASSERT_TRUE(CeReadFile(file, space.buffer, 2, &got, nullptr));
        reported.push_back(got);
        // Takes the two bytes of the buffer whatever the count says, since the reported 3 would
        // reach past it. The result has 8 characters, of which only the first 5 are the file; the
        // rest is what the shorter reads left standing.
        placed.append(space.buffer, 2);
    }
    // The second read is the faulty one: it places "cd" and reports 3, one above the 2 asked. The
    // place in the file moves on by the bytes placed, not by those reported, so the third read
    // still gets "e".
    EXPECT_EQ(reported, (std::vector<DWORD>{2, 3, 1, 0}));
    // Lines count from 0: the connect, the open, the first read, then the faulty one. The trace
    // gives the number reported to the caller.
    EXPECT_EQ(TraceLines()[3], "CeReadFile h1 2 -> 3");
    EXPECT_EQ(placed.substr(0, 5), "abcde");
    EXPECT_EQ(std::string(space.guard, sizeof space.guard), "######");
    EXPECT_TRUE(CeCloseHandle(file));

    // The count stops at the largest a DWORD holds.
    const HANDLE far = Open(u"\\far");
    char buffer[4096];
    DWORD got = 0;
    // Adding an excess of 4294967295 to the 4096 asked for would wrap round to 4095 in 32 bits,
    // which would look like a normal short read.
    ASSERT_TRUE(CeReadFile(far, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 4294967295u);
    EXPECT_TRUE(CeCloseHandle(far));
}

TEST_F(DeviceTest, OnlyReadOpensOfExistingFilesSucceed) {
    ASSERT_EQ(Connect(R"({"entries": [
        {"name": "f", "text": "x"},
        {"name": "locked", "fail": "open", "text": "x"},
        {"name": "a\\b", "text": "in a name"},
        {"name": ".", "entries": [{"name": "..", "text": "dots"}]},
        {"name": "d", "entries": [{"name": "g", "text": "y"}]}]})"),
              S_OK);
    struct Case {
        const char16_t* path;
        DWORD access;
        DWORD disposition;
    };
    // Access must be exactly GENERIC_READ, so reading together with writing is refused as well as
    // no access at all. The disposition must be OPEN_EXISTING. Folders do not open, with or
    // without a closing backslash, and names differ by case.
    const Case refused[] = {
        {u"\\locked", GENERIC_READ, OPEN_EXISTING},
        {u"\\F", GENERIC_READ, OPEN_EXISTING},
        {u"\\d", GENERIC_READ, OPEN_EXISTING},
        {u"\\d\\", GENERIC_READ, OPEN_EXISTING},
        {u"\\d\\h", GENERIC_READ, OPEN_EXISTING},
        {u"f", GENERIC_READ, OPEN_EXISTING},
        {u"\\f", GENERIC_WRITE, OPEN_EXISTING},
        {u"\\f", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
        {u"\\f", 0, OPEN_EXISTING},
        {u"\\f", GENERIC_READ, CREATE_ALWAYS},
        {nullptr, GENERIC_READ, OPEN_EXISTING},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path ? testing::PrintToString(std::u16string(c.path)) : "null");
        EXPECT_EQ(CeCreateFile(c.path, c.access, FILE_SHARE_READ, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(LastTraceLine().substr(LastTraceLine().size() - 10), " -> failed");
    }
    // No handle was handed out for the refusals.
    EXPECT_EQ(Open(u"\\f"), Handle(1));
    EXPECT_EQ(LastTraceLine(), "CeCreateFile \\f 0x80000000 0x1 0x3 0x80 -> h1");
    // Sharing, attributes and the template handle do not affect the answer. The first two are
    // still traced as they were given; the template handle does not appear in the line.
    EXPECT_EQ(CeCreateFile(u"\\d\\g", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0x12345, Handle(77)),
              Handle(2));
    EXPECT_EQ(LastTraceLine(), "CeCreateFile \\d\\g 0x80000000 0x0 0x3 0x12345 -> h2");
    // The backslash belongs to the name here: there is no folder a in this image, only a file
    // called "a\b".
    EXPECT_EQ(ReadAll(u"\\a\\b", 4096), "in a name");
    EXPECT_EQ(ReadAll(u"\\.\\..", 4096), "dots");
}

TEST_F(DeviceTest, HandlesThatAreNotOpenAreRefused) {
    ASSERT_EQ(Connect(R"({"entries": [{"name": "f", "text": "x"}]})"), S_OK);
    const HANDLE file = Open(u"\\f");
    ASSERT_EQ(file, Handle(1));
    char buffer[4];
    DWORD got = 9;
    // The handle is good and only the buffer is missing, so the trace says "failed" and not
    // "invalid handle". The count is cleared even so.
    EXPECT_FALSE(CeReadFile(file, nullptr, 4, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(LastTraceLine(), "CeReadFile h1 4 -> failed");
    EXPECT_FALSE(CeReadFile(file, buffer, 4, nullptr, nullptr));
    EXPECT_TRUE(CeReadFile(file, buffer, 4, &got, nullptr));  // the refused reads took nothing
    EXPECT_EQ(got, 1u);

    EXPECT_TRUE(CeCloseHandle(file));
    EXPECT_EQ(LastTraceLine(), "CeCloseHandle h1");
    struct Case {
        HANDLE handle;
        const char* text;
    };
    // Closed already, null, not yet handed out, and the value a failed open returns. The trace
    // writes a handle as an unsigned number of 32 bits, so INVALID_HANDLE_VALUE, which is -1,
    // appears as h4294967295.
    const Case cases[] = {
        {file, "h1"}, {Handle(0), "h0"}, {Handle(2), "h2"}, {INVALID_HANDLE_VALUE, "h4294967295"}};
    for (const Case& c : cases) {
        got = 9;
        EXPECT_FALSE(CeReadFile(c.handle, buffer, 4, &got, nullptr));
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(LastTraceLine(), std::string("CeReadFile ") + c.text + " 4 -> invalid handle");
        EXPECT_FALSE(CeCloseHandle(c.handle));
        EXPECT_EQ(LastTraceLine(), std::string("CeCloseHandle ") + c.text + " -> invalid handle");
    }
}

// --- The trace ---

TEST_F(DeviceTest, TraceRecordsASessionLineByLine) {
    // Names: "%", a line feed, a lone surrogate, "é", U+1F600 and a blank.
    ASSERT_EQ(Connect(R"({"entries": [
        {"name": "100%", "entries": [{"name": [97, 10, 98], "text": "abcdef"}]},
        {"name": [55296, 120], "text": ""},
        {"name": "é 😀", "size": 3}]})"),
              S_OK);
    // The two listings are held side by side and freed in the opposite order further down. Their
    // two lines in the trace are the same, since a free does not say which buffer it gave back.
    DWORD count = 0;
    LPCE_FIND_DATA root = nullptr;
    LPCE_FIND_DATA sub = nullptr;
    ASSERT_TRUE(CeFindAllFiles(u"\\*", 0x81, &count, &root));
    ASSERT_TRUE(CeFindAllFiles(u"\\100%\\*", 0x81, &count, &sub));
    const HANDLE file = Open(u"\\100%\\a\nb");
    char buffer[4];
    DWORD got = 0;
    // Three reads of 4 over the 6 bytes of "abcdef" give 4, 2 and the closing 0.
    ASSERT_TRUE(CeReadFile(file, buffer, 4, &got, nullptr));
    ASSERT_TRUE(CeReadFile(file, buffer, 4, &got, nullptr));
    ASSERT_TRUE(CeReadFile(file, buffer, 4, &got, nullptr));
    ASSERT_TRUE(CeCloseHandle(file));
    // Spelled out unit by unit, because a string literal cannot name a surrogate by its code
    // point. 0xD800 is the 55296 of the image.
    const char16_t lone[] = {u'\\', 0xD800, u'x', 0};
    EXPECT_EQ(Open(lone), Handle(2));
    EXPECT_EQ(Open(u"\\é 😀"), Handle(3));
    EXPECT_EQ(Open(u"\\é"), INVALID_HANDLE_VALUE);
    ASSERT_EQ(CeRapiFreeBuffer(sub), S_OK);
    ASSERT_EQ(CeRapiFreeBuffer(root), S_OK);
    ASSERT_EQ(CeRapiUninit(), S_OK);
    // "%" becomes %25, a line feed %0A and a lone surrogate %uD800, so a path stays on one line
    // and can be turned back without doubt. Valid text beyond ASCII is written as UTF-8. A blank
    // stays a blank, so a reader of these lines cannot take the first one for the end of the path.
    EXPECT_EQ(TraceText(),
              "CeRapiInit -> 0x00000000\n"
              "CeFindAllFiles \\* 0x81 -> 3\n"
              "CeFindAllFiles \\100%25\\* 0x81 -> 1\n"
              "CeCreateFile \\100%25\\a%0Ab 0x80000000 0x1 0x3 0x80 -> h1\n"
              "CeReadFile h1 4 -> 4\n"
              "CeReadFile h1 4 -> 2\n"
              "CeReadFile h1 4 -> 0\n"
              "CeCloseHandle h1\n"
              "CeCreateFile \\%uD800x 0x80000000 0x1 0x3 0x80 -> h2\n"
              "CeCreateFile \\\xC3\xA9 \xF0\x9F\x98\x80 0x80000000 0x1 0x3 0x80 -> h3\n"
              "CeCreateFile \\\xC3\xA9 0x80000000 0x1 0x3 0x80 -> failed\n"
              "CeRapiFreeBuffer\n"
              "CeRapiFreeBuffer\n"
              "CeRapiUninit\n");
}

}  // namespace
