#include "platform/serial_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "files/text_files.h"
#include "ground/descriptor.h"
#include "ground/errors.h"
#include "ground/text.h"

namespace bx {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kInputBuffer = 4096;      // the kernel keeps the rest
constexpr std::size_t kGatherBytes = 4096;      // a line without modem lines sends this much at once
constexpr int kSendSliceMs = 100;               // a tty's output retried this often while held back
constexpr int kCarrierPollMs = 250;             // a tty's DCD looked at this often while the door waits
constexpr int kCtsPollMs = 50;                  // and its CTS, while the door waits for it to come up
constexpr auto kSendStall = std::chrono::seconds(60);   // no room for this long: a dead line
constexpr int kModemPollMs = 10;                // CTS/DSR polling while the mode waits

constexpr int kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
// A line without modem lines: the modem is always ready, with or without a carrier.
constexpr int kSoftConnected = kMsrDcd | kMsrDsr | kMsrCts;
constexpr int kSoftHungUp = kMsrDsr | kMsrCts;

struct Speed {
  int bps;
  speed_t code;
};
constexpr Speed kSpeeds[] = {{75, B75},     {110, B110},   {150, B150},   {300, B300},
                             {600, B600},   {1200, B1200}, {1800, B1800}, {2400, B2400},
                             {4800, B4800}, {9600, B9600}, {19200, B19200}};

std::string errno_text(int e) { return std::strerror(e); }

bool hung_up_errno(int e) { return e == EIO || e == EPIPE || e == ECONNRESET || e == ENXIO || e == ENODEV; }

bool no_modem_lines_errno(int e) { return e == EINVAL || e == ENOTTY; }

int status_bits(int tiocm) {
  int v = 0;
  if (tiocm & TIOCM_CAR) v |= kMsrDcd;
  if (tiocm & TIOCM_RNG) v |= kMsrRi;
  if (tiocm & TIOCM_DSR) v |= kMsrDsr;
  if (tiocm & TIOCM_CTS) v |= kMsrCts;
  return v;
}

void sleep_ms(int ms) { ::poll(nullptr, 0, ms); }

bool same_terminal(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace

void apply_serial_mode(termios& t, const SerialMode& m) {
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IMAXBEL);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CMSPAR);
  tcflag_t size = m.data_bits == 5 ? CS5 : m.data_bits == 6 ? CS6 : m.data_bits == 7 ? CS7 : CS8;
  t.c_cflag |= CLOCAL | CREAD | size;
  if (m.parity == 'E') t.c_cflag |= PARENB;
  if (m.parity == 'O') t.c_cflag |= PARENB | PARODD;
  if (m.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty read is EAGAIN, and 0 only a hang-up
  t.c_cc[VTIME] = 0;
  speed_t code = B300;
  for (const Speed& s : kSpeeds)
    if (s.bps == m.speed) code = s.code;
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
}

LinuxSerialLine::LinuxSerialLine(std::function<void()> on_stdio) : on_stdio_(std::move(on_stdio)) {}

LinuxSerialLine::~LinuxSerialLine() {
  try {
    close();
  } catch (...) {
  }
}

void LinuxSerialLine::open(const std::string& mode, const LineSource& source) {
  if (is_open()) throw DoorError{err::kAlreadyOpen, "the line is already open"};
  SerialMode m = parse_serial_mode(mode);
  using Kind = LineSource::Kind;
  const std::string dev = source.kind == Kind::kPort    ? source.device
                          : source.kind == Kind::kStdio ? "stdio"
                                                        : "descriptor " + std::to_string(source.fd);
  mode_ = m;
  device_ = dev;
  lost_ = false;
  input_ended_ = false;
  inbuf_.clear();
  inpos_ = 0;
  outbuf_.clear();
  outpos_ = 0;
  blocked_ = false;
  cts_down_ = false;
  control_ = 0x03;
  inherited_ = false;
  if (source.kind == Kind::kSocket || source.kind == Kind::kSerialTty) open_inherited(m, source);
  else if (dev == "stdio") open_stdio(m, source.kind == Kind::kStdio);
  else open_device(m);
  opened_once_ = true;
}

void LinuxSerialLine::open_inherited(const SerialMode& m, const LineSource& source) {
  stdio_ = false;
  const int fd = source.fd;
  const bool socket = source.kind == LineSource::Kind::kSocket;
  auto refuse = [&](const std::string& why) {
    throw DoorError{err::kDeviceUnavailable, device_ + " handed over as the caller's " +
                                                 (socket ? "socket" : "serial line") + ": " + why};
  };
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) refuse("not an open descriptor");
  if (socket && !S_ISSOCK(st.st_mode)) refuse("not a socket");
  if (socket) {
    // A board that hands over the socket it accepts calls on, or one never connected,
    // would leave the door reading nothing until it gave up with a device error.
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0)
      refuse("a listening socket, not a caller's connection (the board must hand over the accepted one)");
    sockaddr_storage peer {};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 && errno == ENOTCONN)
      refuse("a socket not connected to a caller");
  }
  SavedFd& sv = saved_inherited_;
  sv = SavedFd{};
  sv.flags = ::fcntl(fd, F_GETFL);
  if (sv.flags < 0) refuse("not an open descriptor");
  if (!socket) {
    if (!::isatty(fd) || ::tcgetattr(fd, &sv.tio) != 0) refuse("not a terminal");
    sv.has_termios = true;
    termios t = sv.tio;
    apply_serial_mode(t, m);
    ::cfsetispeed(&t, ::cfgetispeed(&sv.tio));
    ::cfsetospeed(&t, ::cfgetospeed(&sv.tio));
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
      throw DoorError{err::kDeviceIO, device_ + ": cannot be set up (" + errno_text(errno) + ")"};
  }
  sv.fd = fd;
  // The sysop's shell must not hold the caller's connection open.
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, sv.flags | O_NONBLOCK);
  inherited_ = true;
  held_.reset(fd);
  in_fd_ = out_fd_ = fd;
  int bits = 0;
  soft_lines_ = socket || modem_ioctl_(fd, TIOCMGET, &bits) != 0;
}

void LinuxSerialLine::open_device(const SerialMode& m) {
  stdio_ = false;
  Descriptor fd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) throw_errno(errno, "open " + device_, true);
  auto fail = [this](int number, const std::string& what) { throw DoorError{number, device_ + ": " + what}; };
  termios t{};
  if (::tcgetattr(fd.get(), &t) != 0) fail(err::kDeviceUnavailable, "not a serial line (" + errno_text(errno) + ")");
  apply_serial_mode(t, m);
  if (::tcsetattr(fd.get(), TCSANOW, &t) != 0) fail(err::kDeviceIO, "cannot be set up (" + errno_text(errno) + ")");
  int bits = 0;
  if (modem_ioctl_(fd.get(), TIOCMGET, &bits) == 0) {
    soft_lines_ = false;
    int up = TIOCM_DTR | TIOCM_RTS;
    if (modem_ioctl_(fd.get(), TIOCMBIS, &up) != 0)
      fail(err::kDeviceIO, "cannot raise DTR (" + errno_text(errno) + ")");
  } else if (no_modem_lines_errno(errno)) {
    soft_lines_ = true;
  } else {
    fail(err::kDeviceIO, "modem lines unreadable (" + errno_text(errno) + ")");
  }
  wait_handshake(fd.get(), m.cts_ms, m.dsr_ms, err::kDeviceUnavailable);
  held_ = std::move(fd);
  in_fd_ = out_fd_ = held_.get();
}

void LinuxSerialLine::open_stdio(const SerialMode& m, bool keep_speed) {
  if (on_stdio_) on_stdio_();
  stdio_ = true;
  for (int fd = 0; fd < 2; ++fd) {
    SavedFd& sv = saved_[fd];
    sv.fd = fd;
    sv.flags = ::fcntl(fd, F_GETFL);
    if (sv.flags < 0) throw DoorError{err::kDeviceUnavailable, "stdio: descriptor " + std::to_string(fd) + " is not open"};
    sv.has_termios = ::isatty(fd) && ::tcgetattr(fd, &sv.tio) == 0;
  }
  bool one_terminal = saved_[0].has_termios && saved_[1].has_termios && same_terminal(0, 1);
  for (int fd = 0; fd < 2; ++fd) {
    if (!saved_[fd].has_termios || (fd == 1 && one_terminal)) continue;
    termios t = saved_[fd].tio;
    apply_serial_mode(t, m);
    if (keep_speed) {
      ::cfsetispeed(&t, ::cfgetispeed(&saved_[fd].tio));
      ::cfsetospeed(&t, ::cfgetospeed(&saved_[fd].tio));
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
      int e = errno;
      restore_stdio();
      throw DoorError{err::kDeviceIO, "stdio: cannot be set up (" + errno_text(e) + ")"};
    }
  }
  // Standard input and output are shared with the board; the flags are put back on close.
  for (int fd = 0; fd < 2; ++fd) ::fcntl(fd, F_SETFL, saved_[fd].flags | O_NONBLOCK);
  in_fd_ = 0;
  out_fd_ = 1;
  int bits = 0;
  soft_lines_ = !saved_[0].has_termios || modem_ioctl_(0, TIOCMGET, &bits) != 0;
  if (!soft_lines_) {
    int up = TIOCM_DTR | TIOCM_RTS;
    modem_ioctl_(0, TIOCMBIS, &up);
    try {
      wait_handshake(in_fd_, m.cts_ms, m.dsr_ms, err::kDeviceUnavailable);
    } catch (...) {
      restore_stdio();
      in_fd_ = out_fd_ = -1;
      throw;
    }
  }
}

// The closest Linux gets to the CTS and DSR time-outs of the mode: the modem lines are
// polled in short sleeps for at most the time the mode gives; only a port with modem
// lines waits (a pty is always ready).
void LinuxSerialLine::wait_handshake(int fd, int cts_ms, int dsr_ms, int error_number) {
  if (soft_lines_ || (cts_ms == 0 && dsr_ms == 0)) return;
  auto start = Steady::now();
  for (;;) {
    int bits = 0;
    if (modem_ioctl_(fd, TIOCMGET, &bits) != 0) {
      if (hung_up_errno(errno)) {
        lost_ = true;
        return;
      }
      throw DoorError{err::kDeviceIO, device_ + ": modem lines unreadable (" + errno_text(errno) + ")"};
    }
    bool cts = cts_ms == 0 || (bits & TIOCM_CTS);
    bool dsr = dsr_ms == 0 || (bits & TIOCM_DSR);
    if (cts && dsr) return;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    if ((!cts && waited >= cts_ms) || (!dsr && waited >= dsr_ms))
      throw DoorError{error_number, device_ + ": " + (cts ? "DSR" : "CTS") + " stayed down"};
    sleep_ms(kModemPollMs);
  }
}

void LinuxSerialLine::write(std::string_view bytes, bool line_end) {
  if (!is_open() || lost_) return;
  if (outpos_ == outbuf_.size()) {
    outbuf_.clear();
    outpos_ = 0;
  }
  outbuf_.append(bytes);
  if (line_end) outbuf_ += '\r';
  // A line with real modem lines sends each write right after the clear-to-send wait
  // that came before it, so a modem that lowers CTS holds back what follows; lines
  // without them gather, which is what makes screens fast.
  if (!soft_lines_ || unsent() >= kGatherBytes) flush();
}

bool LinuxSerialLine::flush() {
  if (!is_open() || lost_) {
    outbuf_.clear();
    outpos_ = 0;
    return true;
  }
  // The driver-level CTS/DSR time-outs of the mode, for the bytes that start a send.
  if (!soft_lines_ && outpos_ == 0 && !outbuf_.empty())
    wait_handshake(in_fd_, mode_.cts_ms, mode_.dsr_ms, err::kDeviceIO);
  while (outpos_ < outbuf_.size()) {
    ssize_t n = ::write(out_fd_, outbuf_.data() + outpos_, outbuf_.size() - outpos_);
    if (n > 0) {
      outpos_ += static_cast<std::size_t>(n);
      blocked_ = false;
      continue;
    }
    int e = n < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (hung_up_errno(e)) {
      lost_ = true;
      break;
    }
    if (e != EAGAIN && e != EWOULDBLOCK) throw DoorError{err::kDeviceIO, "write " + device_ + ": " + errno_text(e)};
    if (!blocked_) {
      blocked_ = true;
      blocked_since_ = Steady::now();
    }
    // A caller who has taken nothing for a minute is gone, whatever the line says.
    if (Steady::now() - blocked_since_ <= kSendStall) return false;
    lost_ = true;
    break;
  }
  outbuf_.clear();
  outpos_ = 0;
  return true;
}

int LinuxSerialLine::output_fd() const {
  return is_open() && !lost_ && unsent() > 0 ? out_fd_ : -1;
}

int LinuxSerialLine::poll_interval_ms() const {
  if (!is_open()) return -1;
  // A read or a send that met the hang-up took the line out of the wait, and nothing
  // else would wake it: the wait does not sleep, so that its loop's carrier check ends
  // the session. Until the keys taken in before it are read, the carrier is still there.
  if (lost_ || input_ended_) return inpos_ < inbuf_.size() ? -1 : 0;
  if (soft_lines_) {
    // A caller who takes nothing for a minute is given up at the next flush: the wait
    // for room wakes for it, since no descriptor would.
    if (!blocked_ || unsent() == 0) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(blocked_since_ + kSendStall - Steady::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count() + 1, 0));
  }
  // A tty wakes no poll() when CTS comes up. It also reports room only once its queue
  // is nearly empty, which is far too late for a slow modem.
  if (cts_down_) return kCtsPollMs;
  return unsent() > 0 ? kSendSliceMs : kCarrierPollMs;
}

void LinuxSerialLine::fill_buffer() {
  inbuf_.clear();
  inpos_ = 0;
  // One read takes what a flood has queued, up to the buffer; the kernel keeps the rest.
  char tmp[kInputBuffer];
  for (;;) {
    ssize_t n = ::read(in_fd_, tmp, sizeof tmp);
    if (n > 0) {
      inbuf_.assign(tmp, static_cast<std::size_t>(n));
      return;
    }
    if (n == 0) {  // end of file: the caller sends no more, though it may still read
      input_ended_ = true;
      return;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) return;
    if (hung_up_errno(e)) {
      lost_ = true;
      return;
    }
    throw DoorError{err::kDeviceIO, "read " + device_ + ": " + errno_text(e)};
  }
}

int LinuxSerialLine::bytes_waiting() {
  if (inpos_ == inbuf_.size() && is_open() && !lost_ && !input_ended_) fill_buffer();
  return static_cast<int>(inbuf_.size() - inpos_);
}

std::uint8_t LinuxSerialLine::read_byte() {
  if (inpos_ == inbuf_.size()) bytes_waiting();
  if (inpos_ == inbuf_.size()) throw DoorError{err::kDeviceIO, "read " + device_ + ": no byte waiting"};
  return static_cast<std::uint8_t>(inbuf_[inpos_++]);
}

// A line without modem lines has lost its carrier when either descriptor reports a
// hang-up or reading finds the end of the input. Bytes already taken into the buffer
// come before it, however it was found (a read, a failed write, a reset): they are the
// caller's last keys.
bool LinuxSerialLine::soft_hangup_seen() {
  if (!is_open()) return lost_;
  if (inpos_ < inbuf_.size()) return false;
  if (lost_ || input_ended_) return true;
  // While output is held back its send will find a hang-up (EIO) anyway: a screen's
  // lines do not each pay for a poll of the line.
  if (unsent() > 0) return false;
  pollfd p[2] = {{in_fd_, POLLIN | POLLRDHUP, 0}, {out_fd_, 0, 0}};
  int count = out_fd_ != in_fd_ ? 2 : 1;
  if (::poll(p, static_cast<nfds_t>(count), 0) > 0) {
    // A reset, a hang-up or the end of the input is reported beside the bytes that came
    // before it, which a read still returns: they are taken first. Bytes with no end
    // after them stay on the line, where the wait that may follow sees them.
    const bool end = ((p[0].revents | p[1].revents) & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
    if ((p[0].revents & POLLIN) && end) fill_buffer();
    if (inpos_ < inbuf_.size()) return false;
    for (int i = 0; i < count; ++i)
      if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
  }
  return lost_ || input_ended_;
}

bool LinuxSerialLine::with_modem_fd(const std::function<void(int)>& op) {
  if (soft_lines_) return false;
  if (is_open()) {
    op(in_fd_);
    return true;
  }
  if (!opened_once_) return false;
  if (stdio_) {  // standard input stays open after close
    op(0);
    return true;
  }
  // Open the port again for a moment; HUPCL stays off so that its close keeps DTR up.
  const Descriptor fd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return false;
  termios t{};
  if (::tcgetattr(fd.get(), &t) == 0 && (t.c_cflag & HUPCL)) {
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    ::tcsetattr(fd.get(), TCSANOW, &t);
  }
  op(fd.get());
  return true;
}

int LinuxSerialLine::read_modem_status(int) {
  if (soft_lines_) return soft_hangup_seen() ? kSoftHungUp : kSoftConnected;
  int bits = 0, error = 0;
  bool reached = with_modem_fd([&](int fd) {
    if (modem_ioctl_(fd, TIOCMGET, &bits) != 0) error = errno;
  });
  if (!reached || error != 0) {
    if (is_open()) {
      if (!hung_up_errno(error))
        throw DoorError{err::kDeviceIO, device_ + ": modem status unreadable (" + errno_text(error) + ")"};
      lost_ = true;  // the port has gone (a USB adapter pulled out): so has the caller
    }
    return lost_ ? kSoftHungUp : kSoftConnected;
  }
  int result = status_bits(bits);
  if (lost_ || input_ended_) result &= ~kMsrDcd;
  cts_down_ = (result & kMsrCts) == 0;
  return result;
}

int LinuxSerialLine::read_modem_control(int) {
  int value = control_;
  int error = 0;
  with_modem_fd([&](int fd) {
    int bits = 0;
    if (modem_ioctl_(fd, TIOCMGET, &bits) == 0)
      value = (control_ & ~0x03) | ((bits & TIOCM_DTR) ? 0x01 : 0) | ((bits & TIOCM_RTS) ? 0x02 : 0);
    else error = errno;
  });
  if (error != 0 && is_open()) {
    if (!hung_up_errno(error))
      throw DoorError{err::kDeviceIO, device_ + ": modem control unreadable (" + errno_text(error) + ")"};
    lost_ = true;
  }
  return value;
}

void LinuxSerialLine::write_modem_control(int, int value) {
  control_ = value;
  int error = 0;
  with_modem_fd([&](int fd) {
    int on = 0, off = 0;
    ((value & 0x01) ? on : off) |= TIOCM_DTR;
    ((value & 0x02) ? on : off) |= TIOCM_RTS;
    if (on != 0 && modem_ioctl_(fd, TIOCMBIS, &on) != 0) error = errno;
    if (off != 0 && modem_ioctl_(fd, TIOCMBIC, &off) != 0) error = errno;
  });
  if (error != 0 && is_open()) {
    if (!hung_up_errno(error))
      throw DoorError{err::kDeviceIO, device_ + ": modem control not set (" + errno_text(error) + ")"};
    lost_ = true;
  }
}

// What is still held back goes out while the caller takes it: the session is ending, so
// this is the one wait that is not a pass of the door's loops. It gives up 2 s after the
// caller last took a byte, at once on a hang-up signal.
void LinuxSerialLine::send_last_bytes() {
  while (!flush()) {
    if ((hangup_ && *hangup_) || Steady::now() - blocked_since_ >= drain_patience_) return;
    pollfd p{out_fd_, POLLOUT, 0};
    if (::poll(&p, 1, kSendSliceMs) > 0 && (p.revents & (POLLHUP | POLLERR))) {
      lost_ = true;
      return;
    }
  }
}

// Lets the output queue empty while it shrinks, so the last lines reach a slow modem; a
// queue that stops moving for 2 s is flushed, or closing the port would wait in the
// kernel for half a minute.
void LinuxSerialLine::drain_output() {
  int last = -1;
  auto since = Steady::now();
  for (;;) {
    if (hangup_ && *hangup_) return;
    // A connection the caller has reset takes nothing more, though its queue stays full.
    pollfd p{out_fd_, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return;
    int queued = 0;
    if (::ioctl(out_fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    if (queued != last) {
      last = queued;
      since = Steady::now();
    } else if (Steady::now() - since >= drain_patience_) {
      if (!stdio_) ::tcflush(out_fd_, TCOFLUSH);
      return;
    }
    sleep_ms(20);
  }
}

void LinuxSerialLine::restore_stdio() {
  for (int fd = 1; fd >= 0; --fd) {
    SavedFd& sv = saved_[fd];
    if (sv.fd < 0) continue;
    if (sv.has_termios) ::tcsetattr(fd, TCSANOW, &sv.tio);
    ::fcntl(fd, F_SETFL, sv.flags);
    sv.fd = -1;
  }
}

void LinuxSerialLine::close() {
  if (!is_open()) return;
  send_last_bytes();
  if (!lost_) drain_output();
  if (stdio_) {
    restore_stdio();
  } else {
    if (inherited_) {
      // The descriptor's open file is shared with the board: put its mode back first.
      SavedFd& sv = saved_inherited_;
      if (sv.has_termios) ::tcsetattr(sv.fd, TCSANOW, &sv.tio);
      ::fcntl(sv.fd, F_SETFL, sv.flags);
      sv.fd = -1;
    }
    held_.reset();
  }
  in_fd_ = out_fd_ = -1;
  inbuf_.clear();
  inpos_ = 0;
  outbuf_.clear();
  outpos_ = 0;
}

}  // namespace bx
