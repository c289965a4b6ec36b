// A session on a real pty line whose caller has stopped reading: the wait for room to
// write is a pass like every other wait, so the sysop's keys still work in it.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "codec/console_model.h"
#include "dialogue/dual_output.h"
#include "platform/serial_linux.h"
#include "session/session.h"
#include "supervision/sysop.h"
#include "supervision/time_budget.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::FakeClock;
using test::FakeShell;
using test::FakeWaiter;
using test::ScratchDir;

// The door's devices with the caller's line on a pty slave as COM1's device; the
// test holds the master and never reads it.
struct StalledCaller {
  ScratchDir dir;
  int master = -1, slave = -1;
  ConsoleModel console;
  LinuxSerialLine line;
  FakeShell shell;
  FakeClock clock;
  FakeWaiter waiter{clock};
  Session s{Devices{console, line, shell, clock, waiter}};

  StalledCaller() {
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    test::start_remote_session(s);
    LineSource pty;
    pty.device = name;
    line.open("COM1:2400,N,8,1,CS,DS,CD", pty);
    // This caller never reads again: the close need not give the last bytes a chance.
    line.set_drain_patience(std::chrono::milliseconds(0));
    s.traps.define("F10", 0, 0, 10, [](Session& ss) { return_to_bbs(ss); });
    s.traps.define("Up", kShiftExtended, scan::kUp, 0, add_time);
    s.traps.arm("F10", true);
    s.traps.arm("Up", true);
  }
  ~StalledCaller() {
    ::close(master);
    ::close(slave);
  }
  // A megabyte for the caller: far more than the pty holds.
  void send_a_screenful() {
    say(s, std::string(1 << 20, 'A'));
  }
  bool console_shows(const std::string& text) const {
    for (int r = 1; r <= kRows; ++r)
      if (console.row_text(r).find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(StalledCaller, F10SendsTheCallerBackWhileTheDoorWaitsForRoom) {
  StalledCaller c;
  c.waiter.on_wait = [&](long n) {
    if (n == 3) c.console.push_key(test::function_key(10));
  };
  bool ended = false;
  try {
    c.send_a_screenful();
  } catch (const SessionEnded&) {
    ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(c.console_shows("Sysop has requested that you return to")) << "F10 ran";
  EXPECT_FALSE(c.console_shows("Carrier Dropped")) << "not ended by the stall";
  EXPECT_FALSE(c.line.is_open());
  EXPECT_LT(c.waiter.waits, 10);
}

TEST(StalledCaller, TheWaitForRoomServesKeysAndWakesForRoom) {
  StalledCaller c;
  const double end_before = c.s.budget.end_time;
  c.waiter.on_wait = [&](long n) {
    if (n == 1) {
      EXPECT_EQ(c.waiter.last.room_fd, c.line.output_fd()) << "the wait watches for room";
      c.console.push_key(Key{std::string{'\0', static_cast<char>(scan::kUp)}, kShiftExtended, 0});
    }
    // The caller reads again: everything goes out and the output returns.
    if (n == 2) {
      char buf[65536];
      while (c.line.unsent() > 0 && ::read(c.master, buf, sizeof buf) > 0) c.line.flush();
    }
  };
  c.send_a_screenful();
  EXPECT_EQ(c.s.budget.end_time, end_before + 300) << "Up was served inside the wait";
  EXPECT_TRUE(c.line.flush()) << "all of it went out";
  EXPECT_TRUE(c.line.is_open());
}

// The caller takes nearly everything while a key handler runs inside the wait; the wait's
// own send then finishes the output, and no wait follows with nothing left to watch (it
// would sleep until the answer's time-out).
TEST(StalledCaller, OutputFinishedInsideTheWaitEndsIt) {
  StalledCaller c;
  c.s.traps.define("F9", 0, 0, 9, [&c](Session&) {
    char buf[65536];
    while (c.line.unsent() > 100 && ::read(c.master, buf, sizeof buf) > 0) c.line.flush();
    while (::read(c.master, buf, 200) <= 0) {
    }
  });
  c.s.traps.arm("F9", true);
  c.waiter.on_wait = [&](long n) {
    EXPECT_GE(c.waiter.last.room_fd, 0) << "wait " << n << " has output to wait for";
    if (n == 1) c.console.push_key(test::function_key(9));
    // A pty frees room for the writer some time after its other side reads, so the last
    // bytes may need another wait; the caller goes on reading until they are out.
    if (n > 1) {
      char buf[4096];
      (void)!::read(c.master, buf, sizeof buf);
    }
  };
  say(c.s, std::string(1 << 18, 'A'));
  EXPECT_GE(c.waiter.waits, 1) << "the handler ran inside the wait for room";
  EXPECT_LT(c.line.unsent(), 4096u) << "what is left is only what the line gathers";
}

}  // namespace
}  // namespace bx
