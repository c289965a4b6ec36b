// Fakes of the door's devices for whole-session tests: a line that records every byte
// and register access and plays scripted bytes, a clock the test moves, a waiter that
// moves the clock instead of sleeping, a shell that records its commands.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "codec/console_model.h"
#include "files/posix_file_system.h"
#include "ground/errors.h"
#include "ground/services.h"
#include "session/session.h"
#include "store/tally.h"

namespace bx::test {

// Keeps time to the nanosecond, as the real clock does, and reads it as the real one
// does: in whole hundredths, the rest cut off (the session rounds the seconds from them).
class FakeClock : public Clock {
 public:
  ClockReading reading{1994, 12, 21, 14, 5, 9, 0};
  ClockReading now() override;
  // Time that passes between two readings, as it does for a real program at work.
  double seconds_per_reading = 0;
  void set(int h, int m, int sec, int hundredths = 0);
  // Moves the clock on, across midnight into the next days when it must.
  void advance(double seconds);
  // The time as the clock keeps it, in seconds since the epoch's day 0 (days included),
  // for tests that measure when something happened.
  double seconds() const;

 private:
  std::int64_t below_hundredths_ns_ = 0;  // the part of the time a reading does not show
};

class FakeLine : public SerialLine {
 public:
  std::string mode;               // the mode string of the last open
  LineSource source;              // and where it was to come from
  std::string sent;               // every byte written, line ends as byte 13
  std::string incoming;           // bytes the caller will send
  int msr = 0x90;                 // DCD and CTS
  int mcr = 0x03;                 // DTR and RTS
  bool open_ = false;
  std::vector<std::string> events;  // "open", "close", "mcr-read", "mcr-write 1", "msr-read"
  bool record_msr_reads = false;
  std::size_t gather = 0;         // gather_limit(): 0 like a line with modem lines
  std::function<void()> on_write; // runs after each write (a test can drop the carrier)
  std::function<void(FakeLine&)> on_msr_read;

  using SerialLine::open;
  void open(const std::string& m, const LineSource& from) override;
  void write(std::string_view bytes, bool line_end) override;
  std::size_t gather_limit() const override { return gather; }
  int bytes_waiting() override { return static_cast<int>(incoming.size()); }
  std::uint8_t read_byte() override;
  int read_modem_status(int address) override;
  // While CTS is down, the look again at it that a real port asks for.
  int poll_interval_ms() const override { return (msr & 0x10) ? -1 : 50; }
  int read_modem_control(int address) override;
  void write_modem_control(int address, int value) override;
  void close() override;
  bool is_open() const override { return open_; }
  int input_fd() const override { return -1; }
};

class FakeShell : public Shell {
 public:
  std::vector<std::string> commands;
  std::function<void(const std::string&)> on_run;
  void run(const std::string& command) override {
    commands.push_back(command);
    if (on_run) on_run(command);
  }
};

// Each wait moves the clock by step_seconds (the timeout when negative) after running
// the hook, so a test scripts what happens while the door waits.
// Sleeps as a real wait does, on the fake clock: a wait ends when what it was asked to
// sleep has passed (plus what a real sleep adds), or sooner when the test's next event
// (a key, a caller's byte) comes, step_seconds after the wait began. A wait with nothing
// to end it, no time limit and no event to come, would never return: it fails the test.
class FakeWaiter : public Waiter {
 public:
  explicit FakeWaiter(FakeClock& c) : clock(c) {}
  FakeClock& clock;
  static constexpr double kNoEvent = std::numeric_limits<double>::infinity();
  double step_seconds = 1.0;      // when the test's next event comes; kNoEvent for none
  double overrun_seconds = 1e-4;  // how much longer than asked a real sleep lasts
  // How much slower the wall clock runs than the clock the sleep is timed on (a slewed or
  // stepped clock, a sped-up fake time): a sleep then reads this fraction shorter.
  double wall_clock_lag = 0;
  long waits = 0;
  long max_waits = 100000;  // a runaway loop fails the test instead of hanging it
  std::function<void(long)> on_wait;
  WaitFor last;  // what the latest wait watched
  void wait(const WaitFor& what) override;
};

// The console model with a sysop at it, or, told so, a console nobody can see (as a
// terminal console without a terminal is).
class FakeConsole : public ConsoleModel {
 public:
  bool sysop_present = true;
  bool has_sysop() override { return sysop_present; }
  std::function<void()> on_write;  // runs before every write, for tests that time them
  void write(std::string_view bytes, bool line_end) override {
    if (on_write) on_write();
    ConsoleModel::write(bytes, line_end);
  }
};

// Whether a line of the board's voters.dat equals the name exactly (case and blanks
// count), read as the vote reads it; a missing voters.dat throws 53.
bool registry_has(Session& s, const std::string& name);

// Makes s a remote call from "Test BBS" as start-up leaves one (time checks armed, an hour
// left, colours set), for a session on a line of the test's own making.
void start_remote_session(Session& s);

// A session on fake devices. Local unless make_remote() is called.
struct Rig {
  FakeConsole console;
  FakeLine line;
  FakeShell shell;
  FakeClock clock;
  FakeWaiter waiter{clock};
  PosixFileSystem files;  // the current directory
  Session s{Devices{console, line, shell, clock, waiter}};

  Rig();
  // A remote session on COM1 with the colour set-up done and the line open.
  void make_remote();
  // Every wait sleeps for real, on the descriptor it was given for an event (a lock let
  // go) until its time is up, and moves the clock as far as it slept: for tests of
  // several real processes.
  void wait_for_real();
  // Keys typed at the sysop's keyboard.
  void type_local(const std::string& chars);
  // Runs fn; true when the session ended (SessionEnded) inside it.
  bool ends(const std::function<void()>& fn);
  // The caller's received bytes since the last take, and forget them.
  std::string take_sent();
};

// A scratch directory that is the current directory while it lives.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  // Writes a file in the current directory (the scratch directory while one lives).
  static void write_file(const std::string& name, const std::string& bytes);
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
  std::string old_;
};

// A drop file of `count` CR LF lines, empty but for the numbered ones given.
std::string drop_file(const std::map<int, std::string>& lines, int count = 40);

// Function key Fn as the console delivers it: byte 0, scan code 58 + n.
inline Key function_key(int n) {
  return Key{std::string{'\0', static_cast<char>(58 + n)}, 0, n};
}

// How many read() calls this process has made so far (syscr in /proc/self/io).
long read_calls();

// ESC + text, for readable expected bytes.
inline std::string E(const std::string& s) { return "\x1b" + s; }

}  // namespace bx::test
