#include "console/system_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/terminal_console.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

class ShellRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bx_shell_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    const char* shell = std::getenv("SHELL");
    had_shell_ = shell != nullptr;
    if (had_shell_) old_shell_ = shell;
  }
  void TearDown() override {
    if (had_shell_) {
      setenv("SHELL", old_shell_.c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string contents(const std::string& name) const {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A stand-in for the sysop's shell that only leaves a mark.
  std::string marking_shell() const {
    std::string script = path("fake-shell");
    std::ofstream(script) << "#!/bin/sh\necho ran > " << path("shell-ran") << "\n";
    chmod(script.c_str(), 0755);
    return script;
  }

  fs::path dir_;
  bool had_shell_ = false;
  std::string old_shell_;
};

TEST_F(ShellRunnerTest, RunsTheCommandThroughShAndWaitsForIt) {
  ShellRunner shell;
  shell.run("sleep 0.05; echo one two | tr ' ' '-' > " + path("out"));
  EXPECT_EQ(contents("out"), "one-two\n");
}

TEST_F(ShellRunnerTest, EmptyCommandRunsTheSysopsShell) {
  setenv("SHELL", marking_shell().c_str(), 1);
  ShellRunner shell;
  shell.run("");
  EXPECT_EQ(contents("shell-ran"), "ran\n");
}

// The serial line must never reach a program the sysop runs, even one opened without
// close-on-exec by mistake.
TEST_F(ShellRunnerTest, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  ShellRunner shell;
  std::string fd = std::to_string(leaked);
  shell.run("if [ -e /proc/$$/fd/" + fd + " ]; then echo leaked; else echo clean; fi > " +
            path("out"));
  ::close(leaked);
  EXPECT_EQ(contents("out"), "clean\n");
}

// Ctrl+C in the shell is for the shell: the door ignores SIGINT meanwhile, the child
// gets it with its default action, and the door's own action is back afterwards.
TEST_F(ShellRunnerTest, InterruptReachesTheChildNotTheDoor) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  ShellRunner shell;
  shell.run("kill -INT $PPID; echo door-ok > " + path("door") + "; kill -INT $$; echo no > " +
            path("child"));
  EXPECT_EQ(contents("door"), "door-ok\n");
  EXPECT_FALSE(fs::exists(path("child")));
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A headless door may have the caller on stdin/stdout: nothing it runs may touch them.
TEST_F(ShellRunnerTest, HeadlessConsoleKeepsChildrenOffTheTerminal) {
  setenv("SHELL", marking_shell().c_str(), 1);
  TerminalConsole console(ConsoleAttach::kHeadless);
  ShellRunner shell(&console);
  shell.run("");
  EXPECT_FALSE(fs::exists(path("shell-ran")));
  shell.run("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > " + path("out"));
  EXPECT_EQ(contents("out"), "/dev/null\n/dev/null\n/dev/null\n");
}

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
