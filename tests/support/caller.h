// The caller of the built door: a pty master or a loopback TCP connection that the test
// plays, every read with a deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "support/process.h"

namespace bx::e2e {

// A loopback TCP port chosen by the kernel, for a client to connect to.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }
  // The next connection's descriptor (close-on-exec); -1 at the deadline.
  int accept_one(Ms timeout);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The caller: the master side of a pty whose slave the door opens as its serial line
// (or gets as its stdin/stdout), or one end of a loopback TCP connection whose other end
// the door is given ("slave" then names the door's end). Reads keep everything received
// in a transcript.
class Caller {
 public:
  enum class Line {
    kPty,          // a pty set raw, as a modem emulator leaves it
    kLineModePty,  // a pty as the kernel makes it: line mode, echo, CR and LF translation
    kTcp,          // a TCP connection on the loopback interface
    kBoardPort,    // a loopback port of the board's that the door connects to (ENiGMA½'s
                   // io: socket): board_port() names it, accept_door() takes the connection
  };
  explicit Caller(Line line = Line::kPty);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int board_port() const { return board_port_ ? board_port_->port() : 0; }
  // The door's connection to the board's port; false when none came by the deadline.
  bool accept_door(Ms timeout);
  int slave_fd() const { return slave_; }
  bool socket() const { return line_ == Line::kTcp; }
  // The pty's local modes (c_lflag) as they stand, read through the master.
  unsigned local_modes() const;

  void send(std::string_view bytes);

  // Reads until the bytes received since the last read contain needle or the deadline
  // passes (or the door closes the line); returns them up to the end of the needle and
  // keeps the rest for the next read. On a time-out everything that came is returned.
  std::string read_until(std::string_view needle, Ms timeout);
  // Exactly n bytes (fewer at the deadline or when the door closes the line), counting
  // what was kept from before. Kept out of the transcript, so a benchmark can take
  // megabytes at a time without the search of read_until.
  std::string read_exactly(std::size_t n, Ms timeout);
  // Reads until the door has closed the line, or until the deadline.
  std::string read_to_end(Ms timeout);

  // The caller's modem hangs up: the master is closed.
  void hang_up();
  // A TCP caller's connection is reset (closed with an RST, not a FIN).
  void reset_connection();
  // A TCP caller sends nothing more (a FIN) but goes on reading.
  void half_close();
  // The harness keeps a slave descriptor open until the door has its own, so that the
  // line is never without an opener; the door's first byte (or this call) closes it.
  void release_slave();

  bool door_closed_line() const { return eof_; }
  const std::string& transcript() const { return transcript_; }

 private:
  Line line_;
  // Waits for bytes until the deadline; false when none came (time-out or end).
  bool fill(std::chrono::steady_clock::time_point deadline, bool record = true);

  std::unique_ptr<Listener> board_port_;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string pending_;
  std::string transcript_;
  bool eof_ = false;
};

}  // namespace bx::e2e
