// A caller who hangs up while the door waits, on the real Linux line: at a prompt, on a
// pty or a loopback TCP connection under each stack of filters, however the hang-up
// falls within the line editor's pass; and in the clear-to-send wait of a serial port.
// The session ends through the carrier-drop exit at once, not at the answer's time-out
// five minutes later, nor never.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "codec/console_model.h"
#include "codec/filtered_line.h"
#include "dialogue/dual_output.h"
#include "dialogue/line_editor.h"
#include "platform/serial_linux.h"
#include "session/session.h"
#include "supervision/time_budget.h"
#include "support/caller.h"
#include "support/fakes.h"

namespace bx {
namespace {

using e2e::Caller;
using test::FakeClock;
using test::FakeShell;
using test::FakeWaiter;

// The door's line, passed through, with the caller hanging up just before the first read
// of the line after hang_up_at_next_read(): after the pass's carrier check has found the
// caller there, so it is the read that meets the hang-up.
class HangUpBeforeRead : public SerialLine {
 public:
  HangUpBeforeRead(SerialLine& line, Caller& caller, bool reset) : line_(line), caller_(caller), reset_(reset) {}
  void hang_up_at_next_read() { armed_ = true; }

  using SerialLine::open;
  void open(const std::string& mode, const LineSource& source) override { line_.open(mode, source); }
  void write(std::string_view bytes, bool line_end) override { line_.write(bytes, line_end); }
  bool flush() override { return line_.flush(); }
  std::size_t unsent() const override { return line_.unsent(); }
  std::size_t gather_limit() const override { return line_.gather_limit(); }
  int output_fd() const override { return line_.output_fd(); }
  int poll_interval_ms() const override { return line_.poll_interval_ms(); }
  int bytes_waiting() override {
    if (armed_) {
      armed_ = false;
      const int fd = line_.input_fd();
      if (reset_) caller_.reset_connection();
      else caller_.hang_up();
      // A connection's end reaches the door's side of it in the kernel's own time.
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 10'000), 1) << "the hang-up did not reach the door's side";
    }
    return line_.bytes_waiting();
  }
  std::uint8_t read_byte() override { return line_.read_byte(); }
  int read_modem_status(int address) override { return line_.read_modem_status(address); }
  int read_modem_control(int address) override { return line_.read_modem_control(address); }
  void write_modem_control(int address, int value) override { line_.write_modem_control(address, value); }
  void close() override { line_.close(); }
  bool is_open() const override { return line_.is_open(); }
  int input_fd() const override { return line_.input_fd(); }

 private:
  SerialLine& line_;
  Caller& caller_;
  bool reset_;
  bool armed_ = false;
};

TEST(HangUpInAPass, AHangUpFoundByTheReadAfterTheCarrierCheckEndsTheSessionAtOnce) {
  enum class Way { kPty, kEnd, kReset };
  for (const Way way : {Way::kPty, Way::kEnd, Way::kReset}) {
    for (const LineFilters filters : {LineFilters{false, false}, LineFilters{true, false}, LineFilters{false, true},
                                      LineFilters{true, true}}) {
      SCOPED_TRACE(testing::Message() << (way == Way::kPty ? "pty" : way == Way::kEnd ? "connection" : "reset")
                                      << ", telnet " << filters.telnet << ", utf8 " << filters.utf8);
      Caller caller(way == Way::kPty ? Caller::Line::kPty : Caller::Line::kTcp);
      LinuxSerialLine linux_line;
      FilteredLine filtered(linux_line);
      HangUpBeforeRead line(filtered, caller, way == Way::kReset);
      ConsoleModel console;
      FakeShell shell;
      FakeClock clock;
      FakeWaiter waiter{clock};
      // No key and no byte is coming: a wait lasts as long as it asks.
      waiter.step_seconds = FakeWaiter::kNoEvent;
      Session s{Devices{console, line, shell, clock, waiter}};
      test::start_remote_session(s);
      LineSource source;
      source.telnet = filters.telnet;
      source.utf8 = filters.utf8;
      if (way == Way::kPty) {
        source.device = caller.slave_path();
      } else {
        source.kind = LineSource::Kind::kSocket;
        source.fd = ::dup(caller.slave_fd());
      }
      line.open("COM1:19200,N,8,1,CS,DS,CD", source);
      ASSERT_TRUE(line.flush()) << "the telnet opening stays held";
      caller.release_slave();
      line.hang_up_at_next_read();
      const double start = exact_now(s);
      bool ended = false;
      try {
        line_editor(s);
      } catch (const SessionEnded&) {
        ended = true;
      }
      EXPECT_TRUE(ended);
      EXPECT_NE(console.row_text(5).find("Carrier Dropped - Returning to Test BBS"), std::string::npos)
          << console.row_text(5);
      EXPECT_LT(exact_now(s) - start, 1.0) << "the door slept past the hang-up";
      EXPECT_FALSE(line.is_open());
    }
  }
}

// A serial port (a pty whose modem lines the test stands in) whose modem keeps CTS down:
// the clear-to-send wait sleeps until the line looks at CTS again, and a carrier lost
// meanwhile ends the session, where the wait would otherwise go on for good.
TEST(HangUpInAPass, ACarrierLostWhileCtsIsDownEndsTheClearToSendWait) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  int modem_lines = TIOCM_CAR | TIOCM_DSR;  // carrier, no CTS
  LinuxSerialLine line;
  line.set_modem_ioctl([&modem_lines](int, unsigned long request, int* bits) {
    if (request == TIOCMGET) *bits = modem_lines;
    return 0;
  });
  ConsoleModel console;
  FakeShell shell;
  FakeClock clock;
  FakeWaiter waiter{clock};
  Session s{Devices{console, line, shell, clock, waiter}};
  test::start_remote_session(s);
  LineSource port;
  port.device = name;
  line.open("COM1:19200,N,8,1,CS,DS,CD", port);
  waiter.on_wait = [&](long n) {
    EXPECT_EQ(waiter.last.timeout_ms, 50) << "wait " << n << " sleeps until the next look at CTS";
    if (n == 3) modem_lines = TIOCM_DSR;  // the modem hangs up; CTS stays down
  };
  bool ended = false;
  try {
    say(s, "Hello");
  } catch (const SessionEnded&) {
    ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiter.waits, 3);
  EXPECT_NE(console.row_text(5).find("Carrier Dropped - Returning to Test BBS"), std::string::npos)
      << console.row_text(5);
  char got[16];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(::read(master, got, sizeof got), -1) << "nothing went out without CTS";
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace bx
