// Deadlines as the real clock keeps them: a door left idle is acted on within a second
// of each deadline, whatever fraction of a second the clock showed when the wait began.
// The fake waiter sleeps exactly as asked (plus what a real sleep adds) and nothing else
// wakes it, so these tests see what a real wake-up sees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dialogue/checkpoint.h"
#include "dialogue/line_editor.h"
#include "session/session.h"
#include "startup/startup.h"
#include "supervision/time_budget.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::FakeWaiter;
using test::Rig;

constexpr const char* kTimeOut = "No input in 5 minutes!  Closing the door.";

// The clock time (on the fake clock's own scale) at which the door's reading, whole
// seconds rounded from the hundredths, is first past the session time `at`.
double due(Rig& r, double at) { return static_cast<double>(r.s.start_day) * 86400.0 + std::floor(at) + 0.5; }

// The clock time of every write to the caller's line, so a test can tell when a text was
// sent.
struct SendTimes {
  Rig& r;
  std::vector<std::pair<double, std::size_t>> marks;  // (clock time, bytes sent by then)
  explicit SendTimes(Rig& rig) : r(rig) {
    r.line.on_write = [this] { marks.emplace_back(r.clock.seconds(), r.line.sent.size()); };
  }
  // When the text's first copy had gone out; -1 when it never did.
  double of(const std::string& text) const {
    const std::size_t at = r.line.sent.find(text);
    if (at == std::string::npos) return -1;
    for (const auto& [t, size] : marks)
      if (size >= at + text.size()) return t;
    return -1;
  }
};

struct Start {
  int hour, minute, second, hundredths;
};

// The fractions of a second a wait may begin at, the rounding's edges among them.
constexpr int kFractions[] = {0, 1, 49, 50, 51, 99};

void expect_on_time(double came, double due_at, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_GE(came, 0) << "never sent";
  const double late = came - due_at;  // seconds after the deadline was due
  EXPECT_GE(late, 0);
  EXPECT_LE(late, 1.0);
}

// An idle caller at a prompt is closed out when the answer's five minutes are past, not
// at the next warning, even across midnight; remote and local alike; and however much
// time passes between the editor's look at the clock and the wait's (a slow pass can see
// the deadline pass in between).
TEST(IdleDeadlines, TheAnswerTimesOutOnTime) {
  struct Case {
    const char* what;
    bool remote;
    Start start;
    double wall_clock_lag;       // the sleep's wake-up reads this fraction early
    double seconds_per_reading;  // time that passes between two looks at the clock
  } cases[] = {
      {"remote", true, {14, 5, 9, 0}, 0, 0},
      {"local", false, {14, 5, 9, 0}, 0, 0},
      {"remote, the time-out after midnight", true, {23, 57, 30, 0}, 0, 0},
      {"remote, 3 ms between readings", true, {14, 5, 9, 0}, 0, 0.003},
      // The clock passes the deadline between the editor's look and the wait's.
      {"remote, a wake-up 300 ppm early, 50 ms between readings", true, {14, 5, 9, 0}, 3e-4, 0.05},
      {"remote, a wake-up 200 ppm early, 20 ms between readings", true, {14, 5, 9, 0}, 2e-4, 0.02},
      {"local, a wake-up 300 ppm early, 50 ms between readings", false, {14, 5, 9, 0}, 3e-4, 0.05},
  };
  for (const Case& c : cases)
    for (int fraction : kFractions) {
      SCOPED_TRACE(std::string(c.what) + ", the clock at ." + std::to_string(fraction));
      Rig r;
      if (c.remote) r.make_remote();
      r.clock.set(c.start.hour, c.start.minute, c.start.second, fraction);
      r.s.budget.end_time = now(r.s) + 3600;
      r.s.budget.started = true;
      r.s.budget.last_warned = -99;
      r.waiter.step_seconds = FakeWaiter::kNoEvent;
      r.waiter.wall_clock_lag = c.wall_clock_lag;
      r.clock.seconds_per_reading = c.seconds_per_reading;
      SendTimes sent(r);
      // When the time-out's first output began: the first write after the editor began
      // to wait.
      double decided = -1;
      r.waiter.on_wait = [&](long) {
        r.console.on_write = [&] {
          if (decided < 0) decided = r.clock.seconds();
        };
      };
      ASSERT_TRUE(r.ends([&] { line_editor(r.s); }));
      r.clock.seconds_per_reading = 0;
      expect_on_time(decided, due(r, r.s.editor.deadline), "the time-out");
      EXPECT_EQ(r.console.row_text(1).find("** You have"), std::string::npos);
      if (c.remote) {
        EXPECT_EQ(r.take_sent(), std::string(kTimeOut) + "\r\n");
      }
    }
}

// Every deadline a wait sleeps towards (the answer's time-out, the vote lock's patience)
// is past when the wait wakes, in the first pass after it is due, or at worst one pass
// later: never slept through.
TEST(IdleDeadlines, EveryWaitWakesOnceItsDeadlineIsPast) {
  for (const double due_in : {300.0, 220.0, 50.0, 40.0, 30.0, 0.5})
    for (int fraction : kFractions) {
      SCOPED_TRACE(std::to_string(due_in) + " s ahead, the clock at ." + std::to_string(fraction));
      Rig r;
      r.clock.set(14, 5, 9, fraction);
      const double at = now(r.s) + due_in;
      int passes = 0;
      while (!(now(r.s) > at)) {
        const int ms = ms_until_past(r.s, at);
        ASSERT_GE(ms, 0);
        ASSERT_LT(++passes, 3);
        r.clock.advance(ms / 1000.0 + r.waiter.overrun_seconds);
      }
      expect_on_time(r.clock.seconds(), due(r, at), "the wake-up");
    }
}

// A caller idle at a prompt whose time runs out meanwhile: the time is looked at when
// the door writes, so the door sleeps once, to the answer's time-out, past the warnings
// and the session's end; there the time-out's message is written, and with it the time
// is found expired when it is. Remote and local alike, with the session's end before, at
// or after the time-out.
TEST(IdleDeadlines, AnIdleCallerWhoseTimeRunsOutWakesTheDoorOnlyAtTheTimeOut) {
  for (const bool remote : {true, false})
    for (const double end_in : {100.0, 299.0, 300.0, 420.0}) {
      SCOPED_TRACE(std::string(remote ? "remote" : "local") + ", the end " + std::to_string(end_in) + " s ahead");
      Rig r;
      if (remote) r.make_remote();
      r.clock.set(14, 5, 9, 37);
      arm_time_checks(r.s);
      r.s.budget.end_time = now(r.s) + end_in;
      r.s.budget.started = true;
      r.s.budget.last_warned = -99;
      r.waiter.step_seconds = FakeWaiter::kNoEvent;
      double woke = -1;              // the clock at the first output after the wait began
      std::size_t sent_before = 0;  // what the caller had before it
      r.waiter.on_wait = [&](long) {
        sent_before = r.line.sent.size();
        r.console.on_write = [&] {
          if (woke < 0) woke = r.clock.seconds();
        };
      };
      ASSERT_TRUE(r.ends([&] { line_editor(r.s); }));
      EXPECT_EQ(r.waiter.waits, 1) << "waits while the caller was idle";
      expect_on_time(woke, due(r, r.s.editor.deadline), "the time-out");
      if (remote) {
        const std::string after = r.line.sent.substr(sent_before);
        EXPECT_TRUE(after.starts_with(std::string(kTimeOut) + "\r\n")) << testing::PrintToString(after);
        EXPECT_EQ(after.find("Your time has expired!") != std::string::npos, end_in <= 300)
            << testing::PrintToString(after);
      }
    }
}

// After a chat the caller has 240 seconds to answer; left idle, the door closes then.
TEST(IdleDeadlines, TheAnswerAfterAChatTimesOutOnTime) {
  for (int fraction : kFractions) {
    SCOPED_TRACE("the clock at ." + std::to_string(fraction));
    Rig r;
    r.make_remote();
    r.s.learn_call().user_name = "Joe Caller";
    arm_sysop_keys(r.s);
    r.clock.set(14, 5, 9, fraction);
    r.s.budget.end_time = now(r.s) + 3600;
    r.s.budget.started = true;
    r.s.budget.last_warned = -99;
    // The sysop opens the chat during the first wait and closes it during the second,
    // a moment each; then nothing comes.
    r.waiter.on_wait = [&](long n) {
      r.waiter.step_seconds = n <= 2 ? 0.37 : FakeWaiter::kNoEvent;
      if (n <= 2) r.console.push_key(test::function_key(n == 1 ? 7 : 8));
    };
    SendTimes sent(r);
    ASSERT_TRUE(r.ends([&] { line_editor(r.s); }));
    const double deadline_after_chat = r.s.editor.deadline;
    ASSERT_NE(r.line.sent.find("Sysop CHAT Deactivated."), std::string::npos);
    expect_on_time(sent.of(kTimeOut), due(r, deadline_after_chat), "the time-out after the chat");
  }
}

}  // namespace
}  // namespace bx
