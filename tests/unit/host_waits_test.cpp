// The POSIX host's waitable timers and the waits on them: a limit kept on the
// monotonic clock, whatever signals come meanwhile, and a timer that is set
// once its time has come, or never.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/posix/waits.h"

namespace {

using Clock = std::chrono::steady_clock;

// A timer of the test's own, closed at the end: set in due_ms milliseconds,
// or never.
class Timer {
public:
    explicit Timer(std::optional<std::int64_t> due_ms)
        : handle_(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {
        if (handle_ == nullptr || !due_ms) return;
        LARGE_INTEGER due{};
        due.QuadPart = -*due_ms * 10000;
        set_ = SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) != FALSE;
    }
    ~Timer() { (void)CloseHandle(handle_); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    HANDLE Handle() const { return handle_; }
    bool Set() const { return set_; }

private:
    HANDLE handle_;
    bool set_ = false;
};

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A timer that is set ends the wait, and stays set for every wait after it;
// one whose time has not come lets the wait's limit pass first.
TEST(HostWaits, ATimerEndsTheWaitOnceItsTimeHasCome) {
    const Timer later(60000);
    ASSERT_TRUE(later.Set());
    EXPECT_EQ(WaitForSingleObject(later.Handle(), 0), WAIT_TIMEOUT);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(later.Handle(), 100), WAIT_TIMEOUT);
    EXPECT_GE(MillisecondsSince(start), 100);

    const Timer soon(100);
    ASSERT_TRUE(soon.Set());
    EXPECT_EQ(WaitForSingleObject(soon.Handle(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(soon.Handle(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(soon.Handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(soon.Handle(), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(host_posix::TimerIsSet(soon.Handle()));

    const Timer now(0);
    ASSERT_TRUE(now.Set());
    EXPECT_EQ(WaitForSingleObject(now.Handle(), 0), WAIT_OBJECT_0);
}

TEST(HostWaits, ATimerNeverSetLetsEveryLimitPass) {
    const Timer never(std::nullopt);
    ASSERT_NE(never.Handle(), nullptr);
    EXPECT_EQ(WaitForSingleObject(never.Handle(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(never.Handle(), 50), WAIT_TIMEOUT);
    EXPECT_FALSE(host_posix::TimerIsSet(never.Handle()));
}

// Stopped before its time, a timer is never set; one set already stays set.
TEST(HostWaits, ACancelledTimerIsNeverSet) {
    const Timer stopped(50);
    ASSERT_TRUE(stopped.Set());
    EXPECT_TRUE(CancelWaitableTimer(stopped.Handle()));
    EXPECT_EQ(WaitForSingleObject(stopped.Handle(), 200), WAIT_TIMEOUT);

    const Timer done(0);
    EXPECT_TRUE(CancelWaitableTimer(done.Handle()));
    EXPECT_EQ(WaitForSingleObject(done.Handle(), 0), WAIT_OBJECT_0);
}

// Only what the emulated device asks for is offered; the rest is refused.
TEST(HostWaits, OnlyAOneShotManualResetTimerIsOffered) {
    EXPECT_EQ(CreateWaitableTimerW(nullptr, FALSE, nullptr), nullptr);
    EXPECT_EQ(CreateWaitableTimerW(nullptr, TRUE, u"named"), nullptr);
    const Timer timer(std::nullopt);
    LARGE_INTEGER due{};
    due.QuadPart = 1;  // a time of day
    EXPECT_FALSE(SetWaitableTimer(timer.Handle(), &due, 0, nullptr, nullptr, FALSE));
    due.QuadPart = INT64_MIN;
    EXPECT_FALSE(SetWaitableTimer(timer.Handle(), &due, 0, nullptr, nullptr, FALSE));
    due.QuadPart = 0;
    EXPECT_FALSE(SetWaitableTimer(timer.Handle(), &due, 10, nullptr, nullptr, FALSE));
    EXPECT_FALSE(SetWaitableTimer(timer.Handle(), &due, 0, nullptr, nullptr, TRUE));
    EXPECT_FALSE(SetWaitableTimer(timer.Handle(), nullptr, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer.Handle(), 0), WAIT_TIMEOUT);
    EXPECT_FALSE(SetWaitableTimer(nullptr, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_FALSE(CancelWaitableTimer(nullptr));
    EXPECT_FALSE(host_posix::TimerIsSet(nullptr));
}

std::atomic<int> signals_handled{0};

void CountSignal(int /*signal*/) {
    signals_handled.fetch_add(1);
}

// Sends the waiting thread a signal that is not one of the ending ones every
// few milliseconds, until told to stop or for at most five seconds: whether
// it ran out of time tells whether the wait kept its own limit, or began it
// again at each signal.
class SignalRain {
public:
    SignalRain() : target_(pthread_self()) {
        struct sigaction handler = {};
        handler.sa_handler = CountSignal;
        (void)sigemptyset(&handler.sa_mask);
        (void)sigaction(SIGWINCH, &handler, &previous_);
        signals_handled = 0;
        sender_ = std::thread([this] {
            const Clock::time_point start = Clock::now();
            while (!stop_.load()) {
                if (Clock::now() - start > std::chrono::seconds(5)) {
                    ran_out_ = true;
                    return;
                }
                (void)pthread_kill(target_, SIGWINCH);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~SignalRain() {
        Stop();
        (void)sigaction(SIGWINCH, &previous_, nullptr);
    }
    SignalRain(const SignalRain&) = delete;
    SignalRain& operator=(const SignalRain&) = delete;

    // Whether it had to stop of itself.
    bool Stop() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        return ran_out_;
    }

private:
    pthread_t target_;
    struct sigaction previous_ = {};
    std::atomic<bool> stop_{false};
    bool ran_out_ = false;
    std::thread sender_;
};

// Interrupted again and again, a wait goes on for what is left of its limit:
// it ends neither at the first signal nor never.
TEST(HostWaits, SignalsNeitherShortenNorLengthenTheWait) {
    const Timer never(std::nullopt);
    {
        SignalRain rain;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(WaitForSingleObject(never.Handle(), 300), WAIT_TIMEOUT);
        EXPECT_GE(MillisecondsSince(start), 300);
        EXPECT_FALSE(rain.Stop()) << "the wait outlasted five seconds of signals";
    }
    EXPECT_GT(signals_handled.load(), 1);
    {
        const Timer soon(300);
        SignalRain rain;
        EXPECT_EQ(WaitForSingleObject(soon.Handle(), INFINITE), WAIT_OBJECT_0);
        EXPECT_FALSE(rain.Stop()) << "the wait outlasted five seconds of signals";
    }
}

// No thread of this host owns a window: the wait is the plain one.
TEST(HostWaits, TheWaitThatTakesMessagesIsThePlainOneHere) {
    const Timer soon(50);
    const Timer never(std::nullopt);
    EXPECT_EQ(WaitForObjectDispatchingMessages(soon.Handle(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObjectDispatchingMessages(never.Handle(), 50), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForObjectDispatchingMessages(nullptr, 50), WAIT_FAILED);
}

}  // namespace
