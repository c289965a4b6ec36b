// End to end: the built door left idle at its first prompt closes the door when the five
// minutes are up, at the real clock's pace as the kernel keeps it. libfaketime runs the
// door's clock and its sleeps a hundred times faster; the door's margin is then scaled
// with them, but the sleep still has to end past the rounded reading of its deadline,
// or the door sleeps on to its first warning, three minutes before an hour's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/caller_expect.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

using std::chrono::steady_clock;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr double kSpeedUp = 100;
constexpr const char* kTimeOut = "No input in 5 minutes!  Closing the door.";

std::vector<std::string> sped_up_clock() {
  // A sanitized door wants its runtime first among the libraries; told not to check, it
  // runs with libfaketime in front of it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=+0 x100",
          std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
              "verify_asan_link_order=0"};
}

// Seconds on the door's clock since a moment of the test's.
double door_seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count() * kSpeedUp;
}

// Several doors at once, so that their prompts come at different fractions of a second:
// a door that sleeps to its deadline's own second would be caught by most of them.
constexpr int kRemoteDoors = 5;
constexpr int kLocalDoors = 3;

TEST(EndToEndIdle, CallersIdleAtThePromptAreClosedOutAfterFiveMinutes) {
  if (::access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "Debian's faketime package is not installed";
  struct Node {
    Board board;
    Caller caller;
    std::unique_ptr<ChildDoor> door;
    steady_clock::time_point started;  // before the door began: its prompt came later
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kRemoteDoors; ++i) {
    auto n = std::make_unique<Node>();
    n->board.setup_remote(n->caller.slave_path());  // an hour: the first warning is 57 minutes away
    n->started = steady_clock::now();
    n->door = std::make_unique<ChildDoor>(n->board, std::vector<std::string>{kNodeConfig},
                                          ChildDoor::Console::kHeadless, &n->caller, sped_up_clock());
    nodes.push_back(std::move(n));
  }
  for (auto& n : nodes) {
    // The prompt is the last thing the door sends before it waits.
    ASSERT_TRUE(receives(n->caller, opening_first_screen(n->board)));
  }
  for (auto& n : nodes) {
    // Without the time-out the door would sleep on to its first warning: 34 s here.
    const std::string rest = n->caller.read_to_end(Ms(60'000));
    EXPECT_EQ(rest, std::string(kTimeOut) + "\r\n") << printable(rest);
    EXPECT_GE(door_seconds_since(n->started), 299) << "closed out too early";
    EXPECT_EQ(n->door->wait_exit(Ms(10'000)), 0);
  }
}

TEST(EndToEndIdle, LocalSessionsIdleAtThePromptAreClosedOutAfterFiveMinutes) {
  if (::access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "Debian's faketime package is not installed";
  struct Node {
    Board board;
    std::unique_ptr<TmuxDoor> door;
    steady_clock::time_point started;  // before the door began: its prompt came later
  };
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kLocalDoors; ++i) {
    auto n = std::make_unique<Node>();
    n->started = steady_clock::now();
    n->door = std::make_unique<TmuxDoor>(n->board, std::vector<std::string>{"LOCAL"}, sped_up_clock());
    nodes.push_back(std::move(n));
  }
  for (auto& n : nodes) {
    ASSERT_TRUE(n->door->wait_for_text("Press [ENTER] to continue...", Ms(10'000))) << n->door->screen_text();
  }
  for (auto& n : nodes) {
    // A local session has 999 minutes: without the time-out it would wait for hours here.
    ASSERT_TRUE(n->door->wait_for_text(kTimeOut, Ms(60'000))) << n->door->screen_text();
    EXPECT_GE(door_seconds_since(n->started), 299) << "closed out too early";
    EXPECT_EQ(n->door->screen_text().find("** You have"), std::string::npos) << n->door->screen_text();
    EXPECT_EQ(n->door->wait_exit(Ms(10'000)), 0);
  }
}

// A caller idle at the first prompt whose time runs out meanwhile (three minutes: the
// last warning and the end come within two minutes): the caller's time is looked at when
// the door writes, so the door sleeps once, to the answer's time-out, and is then told
// its time has expired. strace counts the door's sleeps.
TEST(EndToEndIdle, AnIdleCallerWhoseTimeRunsOutWakesTheDoorOnlyAtTheTimeOut) {
  if (::access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "Debian's faketime package is not installed";
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "Debian's strace package is not installed";
  Board board;
  Caller caller;
  DoorSys d;
  d.minutes = "3";
  board.setup_remote(caller.slave_path(), d);
  // The clock is sped up for the door alone, not for strace; a sanitizer's leak check
  // cannot run under strace.
  std::vector<std::string> env = sped_up_clock();
  const std::string preload = env.front();
  env.erase(env.begin());
  env.back() += ":detect_leaks=0";
  const std::string trace = board.beside("idle.trace");
  DoorLaunch launch;
  launch.wrapper = {strace, "-f", "-qq", "-e", "trace=ppoll,poll,select,pselect6,epoll_wait,epoll_pwait,nanosleep,clock_nanosleep",
                    "-E", preload, "-o", trace};
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless, &caller, env, launch);

  // The prompt, with the warning its output brought, is the last thing before the wait.
  const std::string opening = caller.read_until("to continue...", Ms(10'000));
  ASSERT_NE(opening.find("** You have "), std::string::npos) << printable(opening);
  const std::string rest = caller.read_to_end(Ms(60'000));
  // The prompt's own output may still bring the next warning, when the door's start took
  // long on the sped-up clock: it comes before the wait, so the time-out is next after it.
  std::size_t after_prompt = 0;
  if (rest.rfind("** You have ", 0) == 0) after_prompt = rest.find("\r\n") + 2;
  EXPECT_EQ(rest.find(kTimeOut), after_prompt) << printable(rest);
  EXPECT_NE(rest.find("Your time has expired!"), std::string::npos) << printable(rest);
  EXPECT_EQ(door.wait_exit(Ms(10'000)), 0);

  std::ifstream f(trace);
  std::stringstream all;
  all << f.rdbuf();
  int sleeps = 0, timed_out = 0;
  for (std::string line; std::getline(all, line);) {
    if (line.find("ppoll(") == std::string::npos) continue;
    ++sleeps;
    if (line.find("= 0 (Timeout)") != std::string::npos) ++timed_out;
  }
  EXPECT_EQ(sleeps, 1) << all.str();
  EXPECT_EQ(timed_out, 1) << all.str();
}

// A caller who stops taking the door's output is given up a minute after it last took a
// byte, not at the next deadline the door has (the answer's time-out, or a warning 57
// minutes into an hour): the wait for room wakes for it. The caller types ahead a view
// of every screen, four times what a pty holds, and reads only the first byte.
TEST(EndToEndIdle, ACallerWhoStopsReadingIsGivenUpAfterAMinute) {
  if (::access(kFakeTimeLibrary, R_OK) != 0) GTEST_SKIP() << "Debian's faketime package is not installed";
  Board board;
  Caller caller;
  board.setup_remote(caller.slave_path());
  std::string views = "\r\r";
  for (int k = 1; k <= 10; ++k) views += std::to_string(k) + "\r\r";
  caller.send(views);
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless, nullptr, sped_up_clock());
  // Timed from the door's first byte, so that a slow start is not counted; the screens
  // then fill the pty in a moment.
  ASSERT_EQ(caller.read_exactly(1, Ms(10'000)).size(), 1u);
  const auto started = steady_clock::now();
  EXPECT_EQ(door.wait_exit(Ms(60'000)), 0);
  const double took = door_seconds_since(started);
  EXPECT_GE(took, 59) << "given up too early";
  EXPECT_LT(took, 180) << "given up long after the minute";
}

}  // namespace
}  // namespace bx::e2e
