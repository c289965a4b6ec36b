/*
 * Plays the far end of the door's line over a pty or a loopback TCP connection. The constructor
 * sets up both ends, except for a board port, where the connection exists only after accept_door.
 * Received bytes gather in pending_ through fill, and the read calls cut their results from it, so
 * what one read leaves over starts the next. The waits measure against a deadline fixed at the
 * start, so interruptions and partial transfers do not lengthen them.
 */
#include "support/caller.h"

#include "support/process_util.h"

namespace bx::e2e {

using namespace util;

// ---------------------------------------------------------------- Caller

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 has the kernel pick a free port; getsockname below reads back which one, so it must
  // follow bind.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    fail("listen on loopback");
  }
  port_ = ntohs(a.sin_port);
}

Listener::~Listener() { ::close(fd_); }

int Listener::accept_one(Ms timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    // These errors mean an interrupted call or a connection that is already gone, so the loop
    // waits for another within the same deadline.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) fail("accept");
  }
}

Caller::Caller(Line line) : line_(line) {
  if (line == Line::kBoardPort) {
    board_port_ = std::make_unique<Listener>();
    return;
  }
  if (line == Line::kTcp) {
    // One thread can play both ends: the kernel completes the connect from the listen backlog
    // before accept_one runs. The listener closes on return, while the accepted connection lives
    // on.
    Listener l;
    master_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (master_ < 0) fail("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(l.port()));
    if (::connect(master_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
    slave_ = l.accept_one(Ms(10000));
    if (slave_ < 0) fail("accept");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return;
  }
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail("openpty");
  slave_path_ = name;
  // Without close-on-exec a started program would inherit these descriptors, and its copies would
  // hold the line open after they are closed here.
  set_cloexec(master_);
  set_cloexec(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (line == Line::kLineModePty) return;
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
}

bool Caller::accept_door(Ms timeout) {
  // A connection already taken is kept and reported as true; other kinds of line only report
  // whether the master is open.
  if (!board_port_ || master_ >= 0) return master_ >= 0;
  master_ = board_port_->accept_one(timeout);
  if (master_ < 0) return false;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

unsigned Caller::local_modes() const {
  termios t{};
  if (master_ < 0 || ::tcgetattr(master_, &t) != 0) return 0;
  return t.c_lflag;
}

Caller::~Caller() {
  if (master_ >= 0) ::close(master_);
  release_slave();
}

void Caller::release_slave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void Caller::hang_up() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  release_slave();
}

// The linger option must be set before hang_up closes the socket, since it decides how that close
// ends the connection.
void Caller::reset_connection() {
  if (master_ < 0) return;
  linger l{1, 0};  // closing with a zero linger time sends an RST
  ::setsockopt(master_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  hang_up();
}

void Caller::half_close() {
  if (master_ >= 0 && ::shutdown(master_, SHUT_WR) != 0) fail("shutdown the caller's sending side");
}

void Caller::send(std::string_view bytes) {
  // The five seconds cover the whole text, however many partial writes it takes.
  auto deadline = Clock::now() + Ms(5000);
  while (!bytes.empty()) {
    if (master_ < 0) throw std::runtime_error("the caller has hung up");
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) fail("write to the caller's pty");
    if (remaining_ms(deadline) == 0) throw std::runtime_error("the door does not read its line");
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, remaining_ms(deadline));
  }
}

bool Caller::fill(Clock::time_point deadline, bool record) {
  if (master_ < 0 || eof_) return false;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<std::size_t>(n));
      if (record) transcript_.append(buf, static_cast<std::size_t>(n));
      // While the harness held its own copy of the slave, the door's closing would not show up
      // here as the end of the line.
      release_slave();  // the door has the line open now
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    eof_ = true;  // EIO or end of stream: every descriptor of the door's end is closed
    return false;
  }
}

std::string Caller::read_until(std::string_view needle, Ms timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The search covers all kept bytes, so a needle split between two reads is found. With
    // "xxOKyy" pending and needle "OK", pos is 2: "xxOK" is returned and "yy" stays.
    auto pos = pending_.find(needle);
    if (pos != std::string::npos) {
      std::string out = pending_.substr(0, pos + needle.size());
      pending_.erase(0, pos + needle.size());
      return out;
    }
    // A false from fill alone does not end the read; the line must also have ended or the time run
    // out.
    if (!fill(deadline) && (eof_ || master_ < 0 || remaining_ms(deadline) == 0)) break;
  }
  return std::exchange(pending_, {});
}

std::string Caller::read_exactly(std::size_t n, Ms timeout) {
  auto deadline = Clock::now() + timeout;
  while (pending_.size() < n)
    if (!fill(deadline, false) && (eof_ || master_ < 0 || remaining_ms(deadline) == 0)) break;
  // With n 10 and 12 bytes pending, 2 stay for the next read; with only 7 at the deadline, all 7
  // are returned.
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

std::string Caller::read_to_end(Ms timeout) {
  auto deadline = Clock::now() + timeout;
  while (!eof_ && master_ >= 0 && remaining_ms(deadline) > 0) fill(deadline);
  return std::exchange(pending_, {});
}

}  // namespace bx::e2e
