#include "platform/serial_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "codec/filtered_line.h"
#include "files/posix_file_system.h"
#include "ground/errors.h"
#include "startup/device_file.h"
#include "support/error_of.h"
#include "support/fakes.h"
#include "support/open_descriptors.h"

namespace bx {
namespace {

using test::ScratchDir;

// The line of the mode's port as start-up describes it from plx.dev in the current
// directory (on top of what a board hands over); a port the line refuses reads none.
LineSource from_plx_dev(const std::string& mode, LineSource from = {}) {
  const int port = port_of_mode(mode);
  if (port == 0) return from;
  PosixFileSystem here;
  return described_line(device_words(here, port), from);
}

int open_error(LinuxSerialLine& line, const std::string& mode) {
  return test::error_of([&] { line.open(mode, from_plx_dev(mode)); });
}

// A pty pair with plx.dev naming the slave as COM1; the test plays the caller on the master.
struct Pty {
  int master = -1, slave = -1;
  std::string slave_name;
  ScratchDir dir;

  Pty() {
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    slave_name = name;
    dir.write("plx.dev", slave_name + "\r\n");
  }
  ~Pty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  // Up to n bytes the door sent; the limit only catches a hang.
  std::string read_master(std::size_t n) const {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
  }
  void write_master(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// Up to n bytes the line receives; the limit only catches a hang.
std::string receive(SerialLine& line, std::size_t n) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < n && std::chrono::steady_clock::now() < until) {
    if (line.bytes_waiting() == 0) {
      pollfd p{line.input_fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    while (line.bytes_waiting() > 0) got += static_cast<char>(line.read_byte());
  }
  return got;
}

std::string all_bytes() {
  std::string b;
  for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
  return b;
}

TEST(LinuxSerialLine, RawBytesBothWaysOverAPty) {
  Pty pty;
  bool stdio_called = false;
  LinuxSerialLine line([&] { stdio_called = true; });
  line.open("COM1:19200,N,8,1,CS,DS,CD", from_plx_dev("COM1:19200,N,8,1,CS,DS,CD"));
  ASSERT_TRUE(line.is_open());
  EXPECT_EQ(line.device(), pty.slave_name);
  EXPECT_FALSE(stdio_called);
  EXPECT_GE(line.input_fd(), 0);

  // Every byte value goes out unchanged, LF is not turned into CR LF, and the line end
  // is a single CR.
  line.write(all_bytes(), true);
  line.write("\r\n", false);
  line.flush();
  EXPECT_EQ(pty.read_master(259), all_bytes() + "\r\r\n");

  // And in: no CR translation, no signals for ^C or ^Z, no flow control for ^S.
  pty.write_master(all_bytes());
  EXPECT_EQ(receive(line, 256), all_bytes());
  EXPECT_EQ(line.bytes_waiting(), 0);

  EXPECT_EQ(line.read_modem_status(1022) & 0xB0, 0xB0);  // carrier, DSR and CTS
  line.close();
  EXPECT_FALSE(line.is_open());
  EXPECT_EQ(line.input_fd(), -1);
}

// A port with real modem lines sends each write as it is made, right after the door's
// clear-to-send wait for it; a line without them (the pty as it is) gathers until flush.
TEST(LinuxSerialLine, ModemLinesSendEachWriteAtOnceOthersGather) {
  Pty pty;
  LinuxSerialLine line;
  int control = 0;
  line.set_modem_ioctl([&](int, unsigned long request, int* bits) {
    if (request == TIOCMGET) *bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | control;
    if (request == TIOCMBIS) control |= *bits;
    if (request == TIOCMBIC) control &= ~*bits;
    return 0;
  });
  line.open("COM1:19200,N,8,1", from_plx_dev("COM1:19200,N,8,1"));
  for (const std::string piece : {"first", "second line"}) {
    line.write(piece, true);
    EXPECT_EQ(pty.read_master(piece.size() + 1), piece + "\r") << "sent without a flush";
  }
  line.close();

  Pty plain;
  LinuxSerialLine gathering;
  gathering.open("COM1:19200,N,8,1", from_plx_dev("COM1:19200,N,8,1"));
  gathering.write("first", true);
  gathering.write("second", false);
  gathering.flush();
  EXPECT_EQ(plain.read_master(12), "first\rsecond");
}

// A tty wakes no poll() when DCD drops, and reports room only when its queue is nearly
// empty: a port with modem lines asks the waits to come back a few times a second (more
// often while its output is held back); a pty asks for nothing until its caller stops
// taking output, then for the end of the minute after which that caller is gone.
TEST(LinuxSerialLine, OnlyARealPortAsksForAPoll) {
  Pty modem;
  LinuxSerialLine port;
  port.set_modem_ioctl([](int, unsigned long request, int* bits) {
    if (request == TIOCMGET) *bits = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    return 0;
  });
  port.open("COM1:19200,N,8,1,CS,DS,CD", from_plx_dev("COM1:19200,N,8,1,CS,DS,CD"));
  EXPECT_EQ(port.poll_interval_ms(), 250);
  port.write(std::string(1 << 20, 'A'), false);
  ASSERT_GT(port.unsent(), 0u);
  EXPECT_EQ(port.poll_interval_ms(), 100);
  modem.close_master();  // so the close does not wait for a caller who never reads
  port.close();

  Pty plain;
  LinuxSerialLine pty_line;
  pty_line.open("COM1:19200,N,8,1,CS,DS,CD", from_plx_dev("COM1:19200,N,8,1,CS,DS,CD"));
  EXPECT_EQ(pty_line.poll_interval_ms(), -1);
  EXPECT_EQ(pty_line.gather_limit(), 4096u);
  pty_line.write(std::string(1 << 20, 'A'), false);
  ASSERT_FALSE(pty_line.flush());
  EXPECT_GT(pty_line.poll_interval_ms(), 59'000);
  EXPECT_LE(pty_line.poll_interval_ms(), 60'001);
  plain.close_master();
}

TEST(SerialMode, TerminalSettingsFollowTheMode) {
  struct Row {
    const char* mode;
    speed_t speed;
    tcflag_t size;
    bool parity, odd, two_stop;
  };
  const Row rows[] = {
      {"COM1:19200,N,8,1,CS,DS,CD", B19200, CS8, false, false, false},
      {"COM1:2400,E,7,1,CS,DS,CD", B2400, CS7, true, false, false},
      {"COM1:,N,8,1,CS,DS,CD", B300, CS8, false, false, false},
      {"COM1:9600", B9600, CS7, true, false, false},
      {"COM1:110", B110, CS7, true, false, true},
      {"COM1:1200,O,8,2", B1200, CS8, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    // Start from a cooked terminal with modem control and hardware flow control on.
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    t.c_cflag = HUPCL | CRTSCTS | CS8 | PARENB | CSTOPB;
    apply_serial_mode(t, parse_serial_mode(r.mode));
    EXPECT_EQ(::cfgetospeed(&t), r.speed);
    EXPECT_EQ(::cfgetispeed(&t), r.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, r.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, r.parity);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, r.odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.two_stop);
    // The driver never waits on modem lines and never drops DTR on close.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & (HUPCL | CRTSCTS));
    // Raw: no translation, echo, signals or software flow control either way.
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK));
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST(LinuxSerialLine, OpenSetsTheDevice) {
  Pty pty;
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  ASSERT_TRUE(t.c_lflag & ECHO) << "a fresh pty starts cooked";
  const std::set<int> before = test::open_descriptors();
  LinuxSerialLine line;
  line.open("COM1:110", from_plx_dev("COM1:110"));
  ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B110);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  line.close();
  EXPECT_EQ(test::open_descriptors(), before) << "the device is closed with the line";
}

TEST(LinuxSerialLine, CarrierLostWhenTheOtherSideHangsUp) {
  Pty pty;
  LinuxSerialLine line;
  line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
  EXPECT_TRUE(line.read_modem_status(1022) & 0x80);
  pty.write_master("x");
  EXPECT_EQ(receive(line, 1), "x");

  pty.close_master();
  int status = line.read_modem_status(1022);
  EXPECT_FALSE(status & 0x80) << "carrier lost";
  EXPECT_TRUE(status & 0x10) << "CTS stays up, so a wait for it cannot hang";
  // Nothing throws on a hung-up line: the carrier check ends the session instead.
  line.write("gone", true);
  EXPECT_EQ(line.bytes_waiting(), 0);
  EXPECT_EQ(line.input_fd(), -1);
  line.close();
}

TEST(LinuxSerialLine, HangUpFoundByReadingOrWriting) {
  for (bool by_write : {false, true}) {
    SCOPED_TRACE(by_write ? "write" : "read");
    Pty pty;
    LinuxSerialLine line;
    line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
    pty.close_master();
    if (by_write) {
      line.write("hello", false);
      line.flush();
    } else EXPECT_EQ(line.bytes_waiting(), 0);
    // A lost line has nothing left to watch; the modem status is not what found it.
    EXPECT_EQ(line.input_fd(), -1);
    EXPECT_FALSE(line.read_modem_status(1022) & 0x80);
  }
}

// A caller who stops reading never blocks a write: what the pty does not take is held
// back (the door's waits send it in full passes), and a hang-up then drops it.
TEST(LinuxSerialLine, OutputTheCallerDoesNotTakeIsHeldBack) {
  Pty pty;
  LinuxSerialLine line;
  line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
  EXPECT_EQ(line.output_fd(), -1) << "nothing held back yet";
  line.write(std::string(1 << 20, 'A'), true);
  EXPECT_GT(line.unsent(), 0u);
  EXPECT_FALSE(line.flush());
  EXPECT_GE(line.output_fd(), 0);
  EXPECT_TRUE(line.read_modem_status(1022) & 0x80) << "a full buffer is not a hang-up";

  // The caller takes some: the rest moves on at the next flush.
  const std::size_t before = line.unsent();
  EXPECT_FALSE(pty.read_master(8192).empty());
  line.flush();
  EXPECT_LT(line.unsent(), before);

  pty.close_master();
  EXPECT_TRUE(line.flush()) << "a hang-up drops what is held back";
  EXPECT_EQ(line.unsent(), 0u);
  EXPECT_FALSE(line.read_modem_status(1022) & 0x80);
}

// Closing sends what is held back while the caller takes it; a hang-up signal ends that
// at once. The patience is a minute here, so a close that waited it out is told apart from
// one that a busy machine merely slowed.
TEST(LinuxSerialLine, HangUpSignalEndsTheLastSend) {
  Pty pty;
  LinuxSerialLine line;
  volatile std::sig_atomic_t flag = 0;
  line.set_hangup_flag(&flag);
  line.set_drain_patience(std::chrono::minutes(1));
  line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
  line.write(std::string(1 << 20, 'A'), false);
  flag = 1;
  auto before_close = std::chrono::steady_clock::now();
  line.close();
  EXPECT_LT(std::chrono::steady_clock::now() - before_close, std::chrono::seconds(30));
}

// One read takes what a flood has queued; the bytes are served from the line's buffer and
// the carrier check does not look at the device while any wait there.
TEST(LinuxSerialLine, AFloodIsTakenInLargeReads) {
  Pty pty;
  LinuxSerialLine line;
  line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
  const std::string flood(3000, 'f');
  pty.write_master(flood);
  int queued = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       queued < 3000 && std::chrono::steady_clock::now() < until;)
    if (::ioctl(pty.slave, FIONREAD, &queued) != 0 || queued < 3000) ::poll(nullptr, 0, 1);
  ASSERT_EQ(queued, 3000);
  const long reads_before = test::read_calls();
  std::string got;
  while (line.bytes_waiting() > 0) {
    ASSERT_TRUE(line.read_modem_status(1022) & 0x80);
    got += static_cast<char>(line.read_byte());
  }
  EXPECT_EQ(got, flood);
  EXPECT_LE(test::read_calls() - reads_before, 4) << "read() calls for 3000 waiting bytes";
}

TEST(LinuxSerialLine, ModemControlOnAPtyIsARegisterThatOutlivesClose) {
  Pty pty;
  LinuxSerialLine line;
  line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
  EXPECT_EQ(line.read_modem_control(1020) & 0x03, 0x03) << "opening raises DTR and RTS";
  line.write_modem_control(1020, 0x02);
  EXPECT_EQ(line.read_modem_control(1020), 0x02);
  line.close();
  // The exits raise DTR after closing the line.
  line.write_modem_control(1020, line.read_modem_control(1020) | 1);
  EXPECT_EQ(line.read_modem_control(1020), 0x03);
}

TEST(LinuxSerialLine, OpenFailures) {
  Pty pty;
  pty.dir.write("not-a-tty", "plain file\r\n");
  ASSERT_EQ(::mkdir("a-dir", 0700), 0);
  ASSERT_EQ(::mkfifo("a-fifo", 0600), 0);
  pty.dir.write("plx.dev", pty.slave_name + "\r\n/nonexistent/ttyX\r\n" + pty.dir.path() + "/not-a-tty\r\n" +
                               "a-dir\r\n");
  const std::pair<const char*, int> rows[] = {
      {"COM1:9601,N,8,1,CS,DS,CD", 5},   // not a speed of the list
      {"COM1:2400,N,8,1,RS", 5},
      {"COM7:2400,N,8,1,CS,DS,CD", 64},  // unknown port
      {"COM2:2400,N,8,1,CS,DS,CD", 53},  // the device does not exist
      {"COM3:2400,N,8,1,CS,DS,CD", 68},  // not a terminal
      {"COM4:2400,N,8,1,CS,DS,CD", 75},  // a directory
  };
  for (const auto& [mode, number] : rows) {
    const std::set<int> before = test::open_descriptors();
    LinuxSerialLine line;
    EXPECT_EQ(open_error(line, mode), number) << mode;
    EXPECT_FALSE(line.is_open()) << mode;
    EXPECT_EQ(test::open_descriptors(), before) << mode << ": a device opened and refused is closed";
    // A line that never opened drops writes, so the fatal error handler can still report.
    line.write("lost", true);
  }
  // Neither a FIFO nor a device without a terminal behind it blocks the open.
  for (const char* dev : {"a-fifo", "/dev/null"}) {
    pty.dir.write("plx.dev", std::string(dev) + "\r\n");
    const std::set<int> before = test::open_descriptors();
    LinuxSerialLine line;
    EXPECT_EQ(open_error(line, "COM1:2400,N,8,1,CS,DS,CD"), 68) << dev;
    EXPECT_FALSE(line.is_open()) << dev;
    EXPECT_EQ(test::open_descriptors(), before) << dev;
  }
  pty.dir.write("plx.dev", pty.slave_name + "\r\n");
  LinuxSerialLine twice;
  twice.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
  EXPECT_EQ(open_error(twice, "COM1:2400,N,8,1,CS,DS,CD"), 55);
  EXPECT_TRUE(twice.is_open());
}

// The caller on the door's own standard input and output: run in a child process whose
// descriptors 0 and 1 are the pty slave. Exit status 0 means every check passed.
TEST(LinuxSerialLine, StdioIsTheCallersTerminal) {
  Pty pty;
  pty.dir.write("plx.dev", "stdio\r\n");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pty.slave, 0);
    ::dup2(pty.slave, 1);
    termios before{};
    ::tcgetattr(0, &before);
    int flags_before = ::fcntl(0, F_GETFL);
    bool headless = false;
    {
      LinuxSerialLine line([&] { headless = true; });
      line.open("COM1:2400,N,8,1,CS,DS,CD", from_plx_dev("COM1:2400,N,8,1,CS,DS,CD"));
      if (!headless) ::_exit(10);
      line.write(std::string("\x01\n\xff", 3), true);
      line.flush();
      if (receive(line, 1) != "Z") ::_exit(11);
      if (!(line.read_modem_status(1022) & 0x80)) ::_exit(12);
      line.write("ok", false);
      line.close();
    }
    termios after{};
    if (::fcntl(0, F_GETFL) != flags_before || ::fcntl(1, F_GETFL) < 0) ::_exit(13);
    if (::tcgetattr(0, &after) != 0 || after.c_lflag != before.c_lflag || after.c_oflag != before.c_oflag)
      ::_exit(14);
    ::_exit(0);
  }
  EXPECT_EQ(pty.read_master(4), std::string("\x01\n\xff\r", 4));
  pty.write_master("Z");
  EXPECT_EQ(pty.read_master(2), "ok");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

int open_source_error(LinuxSerialLine& line, const LineSource& source) {
  return test::error_of([&] { line.open("COM1:,N,8,1,CS,DS,CD", from_plx_dev("COM1:", source)); });
}

// A socket the board handed over (DOOR32.SYS comm type 2): bytes pass unchanged both
// ways, the board's flags go back at close, and closing is a close, never a shutdown,
// so the board's own copy of the connection stays usable.
TEST(LinuxSerialLine, InheritedSocketPassesBytesAndIsOnlyClosed) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int boards_copy = ::dup(sv[0]);
  const int flags_before = ::fcntl(sv[0], F_GETFL);
  bool stdio_called = false;
  LinuxSerialLine line([&] { stdio_called = true; });
  line.open("COM1:,N,8,1,CS,DS,CD", from_plx_dev("COM1:,N,8,1,CS,DS,CD", {LineSource::Kind::kSocket, sv[0]}));
  EXPECT_FALSE(stdio_called);
  EXPECT_EQ(line.input_fd(), sv[0]);
  EXPECT_NE(::fcntl(sv[0], F_GETFD) & FD_CLOEXEC, 0) << "a shell the sysop starts must not hold it";
  line.write(all_bytes(), true);
  line.flush();
  std::string got;
  while (got.size() < 257) {
    char buf[512];
    ssize_t n = ::read(sv[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, all_bytes() + "\r");
  ASSERT_EQ(::write(sv[1], "\xff\r\n\x00", 4), 4);
  EXPECT_EQ(receive(line, 4), std::string("\xff\r\n\x00", 4));
  EXPECT_EQ(line.read_modem_status(1022) & 0x80, 0x80);
  line.close();
  EXPECT_EQ(::fcntl(sv[0], F_GETFD), -1) << "the line's descriptor is closed with it";
  EXPECT_EQ(::fcntl(boards_copy, F_GETFL), flags_before);
  EXPECT_EQ(::write(boards_copy, "x", 1), 1) << "the connection was shut down";
  char c = 0;
  EXPECT_EQ(::read(sv[1], &c, 1), 1);
  ::close(boards_copy);
  ::close(sv[1]);
}

// The door's whole line on a DOOR32.SYS socket (comm type 2): plain bytes unless plx.dev's
// first line says telnet, UTF-8 when it says utf8. Every byte value goes out and comes
// back exactly: single on a plain socket, 255 doubled on the wire of a telnet one.
TEST(LinuxSerialLine, InheritedSocketIsPlainUnlessTheWordsSayTelnet) {
  const std::string opening("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x01\xFF\xFB\x03", 12);  // DO BINARY, WILL BINARY, ECHO, SGA
  std::string doubled = all_bytes() + "\xFF";
  std::string utf8;
  for (int v = 0; v < 256; ++v) utf8 += Utf8Codec::encode(std::string(1, static_cast<char>(v)));
  struct Case {
    const char* plx_dev;  // nullptr: none
    LineFilters filters;
    std::string wire;     // 0..255 as the client receives them, after the opening
  };
  const Case cases[] = {
      {nullptr, {false, false}, all_bytes()},
      {"raw\n", {false, false}, all_bytes()},
      {"utf8\n", {false, true}, utf8},
      {"telnet\n", {true, false}, opening + doubled},
      {"stdio telnet utf8\n", {true, true}, opening + utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plx_dev ? c.plx_dev : "no plx.dev");
    ScratchDir dir;
    if (c.plx_dev) dir.write("plx.dev", c.plx_dev);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    LinuxSerialLine beneath;
    FilteredLine line(beneath);
    line.open("COM1:,N,8,1,CS,DS,CD", from_plx_dev("COM1:,N,8,1,CS,DS,CD", {LineSource::Kind::kSocket, sv[0]}));
    EXPECT_EQ(line.filters(), c.filters);
    line.write(all_bytes(), false);
    while (!line.flush()) {
      pollfd p{line.output_fd(), POLLOUT, 0};
      ::poll(&p, 1, 1000);
    }
    std::string got;
    while (got.size() < c.wire.size()) {
      char buf[4096];
      ssize_t n = ::read(sv[1], buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, c.wire);
    const std::string back = c.filters.utf8 ? utf8 : c.filters.telnet ? doubled : all_bytes();
    ASSERT_EQ(::write(sv[1], back.data(), back.size()), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(receive(line, 256), all_bytes());
    line.close();
    ::close(sv[1]);
  }
}

TEST(LinuxSerialLine, InheritedSocketHangUpIsACarrierLoss) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  LinuxSerialLine line;
  line.open("COM1:,N,8,1,CS,DS,CD", from_plx_dev("COM1:,N,8,1,CS,DS,CD", {LineSource::Kind::kSocket, sv[0]}));
  ::close(sv[1]);
  EXPECT_EQ(line.read_modem_status(1022) & 0x80, 0);
  line.close();
}

// A serial tty handed over (comm type 1) is set raw at the speed the board chose, and
// the board's settings come back at close.
TEST(LinuxSerialLine, InheritedTtyIsRawAtTheBoardsSpeed) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios board{};
  ::tcgetattr(slave, &board);
  ::cfsetispeed(&board, B38400);
  ::cfsetospeed(&board, B38400);
  ::tcsetattr(slave, TCSANOW, &board);
  ::tcgetattr(slave, &board);
  LinuxSerialLine line;
  line.open("COM1:,N,8,1,CS,DS,CD", from_plx_dev("COM1:,N,8,1,CS,DS,CD", {LineSource::Kind::kSerialTty, slave}));
  termios t{};
  ::tcgetattr(master, &t);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B38400));
  line.write("a\nb", false);
  line.flush();
  char buf[8] = {};
  EXPECT_EQ(::read(master, buf, sizeof buf), 3);
  line.close();
  ::tcgetattr(master, &t);
  EXPECT_EQ(t.c_lflag, board.c_lflag);
  EXPECT_EQ(t.c_oflag, board.c_oflag);
  ::close(master);
}

// A handle that is not an open descriptor of the kind named is refused at the open,
// with 68 and a detail that says so; the descriptor is left as it was.
TEST(LinuxSerialLine, HandedOverDescriptorOfTheWrongKind) {
  ScratchDir dir;
  dir.write("plain", "x");
  const int file = ::open("plain", O_RDONLY | O_CLOEXEC);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int flags = ::fcntl(pipe_fds[0], F_GETFL);
  // A socket the board listens on (on the loopback interface), and one never connected.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  const std::string where = dir.path() + "/calls";
  where.copy(at.sun_path, sizeof at.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct Row {
    const char* what;
    LineSource source;
  } rows[] = {
      {"a listening socket", {LineSource::Kind::kSocket, listening}},
      {"a socket never connected", {LineSource::Kind::kSocket, unconnected}},
      {"a closed descriptor as a socket", {LineSource::Kind::kSocket, 900}},
      {"a pipe as a socket", {LineSource::Kind::kSocket, pipe_fds[0]}},
      {"a file as a socket", {LineSource::Kind::kSocket, file}},
      {"a closed descriptor as a tty", {LineSource::Kind::kSerialTty, 901}},
      {"a socket as a tty", {LineSource::Kind::kSerialTty, sv[0]}},
      {"a file as a tty", {LineSource::Kind::kSerialTty, file}},
  };
  for (const Row& r : rows) {
    LinuxSerialLine line;
    EXPECT_EQ(open_source_error(line, r.source), err::kDeviceUnavailable) << r.what;
    EXPECT_FALSE(line.is_open()) << r.what;
  }
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFL), flags);
  EXPECT_GE(::fcntl(sv[0], F_GETFL), 0) << "still open";
  for (int fd : {file, pipe_fds[0], pipe_fds[1], sv[0], sv[1], listening, unconnected}) ::close(fd);
}

}  // namespace
}  // namespace bx
