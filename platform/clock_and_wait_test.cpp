#include "platform/clock_and_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>

namespace bx {
namespace {

using SteadyClock = std::chrono::steady_clock;

TEST(PollWaiter, WakesForInputRoomOrItsTimeout) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  PollWaiter waiter;
  struct Case {
    const char* name;
    WaitFor what;
    bool ready;
    int min_ms, max_ms;  // the upper bounds only catch a wait that hangs
  };
  const Case cases[] = {
      {"nothing to read", {p[0], -1, -1, 100}, false, 90, 5000},
      {"no descriptors", {-1, -1, -1, 50}, false, 40, 5000},
      {"a zero timeout is no wait", {p[0], -1, -1, 0}, false, 0, 5000},
      {"input wakes at once", {-1, p[0], -1, 60000}, true, 0, 5000},
      {"room to write wakes at once", {-1, -1, p[1], 60000}, false, 0, 5000},
      {"one descriptor watched both ways", {p[0], p[0], -1, 60000}, true, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ready) {
      ASSERT_EQ(write(p[1], "x", 1), 1);
    }
    auto start = SteadyClock::now();
    waiter.wait(c.what);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    EXPECT_GE(ms.count(), c.min_ms);
    EXPECT_LE(ms.count(), c.max_ms);
    char drain[8];
    if (c.ready) {
      ASSERT_EQ(read(p[0], drain, sizeof drain), 1);
    }
  }
  ::close(p[0]);
  ::close(p[1]);
}

volatile std::sig_atomic_t g_signalled = 0;
extern "C" void note_signal(int) { g_signalled = 1; }

// A hang-up signal that comes after the loop looked at its flag, just before it sleeps,
// must still end the sleep: blocked outside the wait, it is let in by the wait itself.
TEST(PollWaiter, ASignalBeforeTheSleepEndsItAtOnce) {
  struct sigaction sa {}, old {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGHUP, &sa, &old), 0);
  const sigset_t before = block_hangup_signals();
  PollWaiter waiter(before);
  g_signalled = 0;
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(g_signalled, 0) << "held back until the wait";
  auto start = SteadyClock::now();
  waiter.wait(WaitFor{-1, -1, -1, 60000});
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30)) << "slept through the signal";
  EXPECT_EQ(g_signalled, 1);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGHUP, &old, nullptr);
}

// The reading is the local time between two readings of the clock taken around it, however
// long the test is kept from running between them.
TEST(SystemClock, ReadsTheLocalTimeAndDate) {
  SystemClock clock;
  // time() may read a coarser clock that lags a tick behind; read the one the door reads.
  auto seconds = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const std::time_t before = seconds();
  const ClockReading r = clock.now();
  const std::time_t after = seconds();
  struct tm lt {};
  lt.tm_year = r.year - 1900;
  lt.tm_mon = r.month - 1;
  lt.tm_mday = r.day;
  lt.tm_hour = r.hour;
  lt.tm_min = r.minute;
  lt.tm_sec = r.second;
  lt.tm_isdst = -1;
  const std::time_t read = std::mktime(&lt);
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  EXPECT_GE(r.hundredths, 0);
  EXPECT_LE(r.hundredths, 99);
}

}  // namespace
}  // namespace bx
