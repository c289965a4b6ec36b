// The telnet service as systemd runs it: the units installed into a scratch prefix, and
// each service's own command lines (ExecStartPre, then ExecStart) run for every
// connection by systemd-socket-activate --inetd in a scratch state directory, the
// connection on their standard input and output as StandardInput=socket gives it. The
// first call makes the board; a bare socket then sees the door's first bytes and nothing
// before them, and the Debian telnet client in a tmux pane walks a vote.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kStep{20000};

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The words of a unit's setting (our units quote nothing), or none.
std::vector<std::string> unit_command(const std::string& unit, const std::string& key) {
  std::stringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(key + "=")) continue;
    std::stringstream words(line.substr(key.size() + 1));
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    return argv;
  }
  return {};
}

std::string shell_words(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& w : argv) out += (out.empty() ? "'" : " '") + w + "'";
  return out;
}

// systemd-socket-activate serving one loopback port in dir, each connection running the
// command. The port is one the kernel just had free; when another process takes it
// first, the listener fails and another port is tried. Its log lines stay unread in
// their pipe (a few lines a connection) so that it never meets a closed one.
class SocketActivation {
 public:
  SocketActivation(const std::string& dir, const std::string& command) {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      int port = 0;
      {
        Listener probe;
        port = probe.port();
      }
      if (start(dir, command, port)) port_ = port;
    }
  }
  ~SocketActivation() { stop(); }
  SocketActivation(const SocketActivation&) = delete;
  SocketActivation& operator=(const SocketActivation&) = delete;

  int port() const { return port_; }

 private:
  bool start(const std::string& dir, const std::string& command, int port) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return false;
    const std::string where = "127.0.0.1:" + std::to_string(port);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(err[1], 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execlp("systemd-socket-activate", "systemd-socket-activate", "-l", where.c_str(), "-a", "--inetd",
               "sh", "-c", command.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
    // Its first line says whether it listens; the end of the pipe says it gave up.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kStep;
    while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    if (said.starts_with("Listening on " + where)) return true;
    stop();
    return false;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
    pid_ = -1;
    err_ = -1;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  int port_ = 0;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Exactly n bytes from the socket, fewer at its end or the deadline.
std::string read_exactly(int fd, std::size_t n) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kStep;
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[256];
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// What a service runs for one connection: its ExecStartPre and, when that succeeds, its
// ExecStart in the process that holds the connection, as systemd does.
std::string service_command(const std::string& unit) {
  return shell_words(unit_command(unit, "ExecStartPre")) + " && exec " + shell_words(unit_command(unit, "ExecStart"));
}

// The project installed into a scratch prefix once for the tests here; "" when the
// install failed (its output is then in the failure).
const std::string& installed_prefix() {
  static const Board scratch;  // kept to the end of the tests
  static const std::string prefix = [] {
    const std::string at = scratch.beside("prefix");
    const RunResult installed =
        run_program({BALLOTRIX_CMAKE, "--install", BALLOTRIX_BUILD_DIR, "--prefix", at}, Ms(120000));
    EXPECT_EQ(installed.status, 0) << installed.out;
    return installed.status == 0 ? at : std::string();
  }();
  return prefix;
}

TEST(EndToEndTelnetService, TheUnitsCommandLinesMakeTheBoardAndServeTelnetCallers) {
  Board scratch;
  const std::string prefix = installed_prefix();
  ASSERT_NE(prefix, "");
  const std::string cp437_unit = read(prefix + "/lib/systemd/system/ballotrix@.service");
  const std::string utf8_unit = read(prefix + "/lib/systemd/system/ballotrix-utf8@.service");
  for (const std::string* unit : {&cp437_unit, &utf8_unit}) {
    EXPECT_EQ(unit_command(*unit, "StandardInput"), std::vector<std::string>{"socket"});
    EXPECT_EQ(unit_command(*unit, "StandardOutput"), std::vector<std::string>{"socket"});
    EXPECT_EQ(unit_command(*unit, "WorkingDirectory"), std::vector<std::string>{"%S/ballotrix"});
    EXPECT_EQ(unit_command(*unit, "StateDirectory"), std::vector<std::string>{"ballotrix"});
  }
  // The state directory as systemd makes it: there, and empty.
  const std::string state = scratch.beside("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0750), 0);

  {
    // The first call makes the board; the caller's first bytes are the door's telnet
    // negotiation, with nothing of the board's making before them.
    SocketActivation cp437(state, service_command(cp437_unit));
    ASSERT_NE(cp437.port(), 0);
    const int fd = connect_to(cp437.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(printable(read_exactly(fd, telnet_opening().size())), printable(telnet_opening()));
    ::close(fd);
  }
  EXPECT_EQ(run_program({prefix + "/bin/ballotrix-admin", "check", state}, kStep).status, 0);

  SocketActivation utf8(state, service_command(utf8_unit));
  ASSERT_NE(utf8.port(), 0);
  const std::string tally_before = read(state + "/plx.vot");
  TmuxDoor client(scratch, TmuxDoor::Program{{"telnet", "127.0.0.1", std::to_string(utf8.port())}, 25});
  const struct {
    std::vector<std::string> keys;
    std::string shows;
  } walk[] = {
      {{}, "The ANSI Screen Voting Booth"},
      {{"Enter"}, "Welcome to  The Demo Board BBS"},
      {{"Enter"}, "Enter your selection"},
      {{"V", "Enter"}, "Which screen was your favorite"},
      {{"3", "Enter"}, "Thank you for Voting!"},
      {{"Enter"}, "Enter your selection"},
      {{"Q", "Enter"}, "« Closing the DOOR and returning you to BBS... »"},
      {{}, "Connection closed by foreign host."},
  };
  for (const auto& step : walk) {
    SCOPED_TRACE(step.shows);
    if (!step.keys.empty()) client.send_keys(step.keys);
    ASSERT_TRUE(client.wait_for_text(step.shows, kStep)) << client.screen_text();
  }
  // The caller's address is the name (systemd-socket-activate sets no REMOTE_ADDR: the
  // door asks the connection).
  EXPECT_EQ(read(state + "/voters.dat"), "127.0.0.1\r\n");
  EXPECT_EQ(read(state + "/plx.vot"), "0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(tally_before, "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}

// Reads from the socket until the bytes read hold needle (with none, until its end) or
// the deadline.
std::string read_until(int fd, const std::string& needle = {}) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kStep;
  while ((needle.empty() || got.find(needle) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// The service's callers' last keys before a hang-up count, as on any line: on each
// service (telnet, and telnet with UTF-8), an answer to the vote question and Enter,
// then the connection closed at once; and a whole visit typed ahead, then the sending
// side shut (a half-close).
TEST(EndToEndTelnetService, KeysSentJustBeforeTheCallerHangsUpAreActedOn) {
  const std::string prefix = installed_prefix();
  ASSERT_NE(prefix, "");
  int calls = 0;
  for (const char* unit : {"ballotrix@.service", "ballotrix-utf8@.service"}) {
    for (const bool half_close : {false, true}) {
      SCOPED_TRACE(std::string(unit) + (half_close ? ", a visit and a half-close" : ", an answer and a hang-up"));
      Board scratch;
      const std::string state = scratch.beside("state-" + std::to_string(++calls));
      ASSERT_EQ(::mkdir(state.c_str(), 0750), 0);
      SocketActivation service(state, service_command(read(prefix + "/lib/systemd/system/" + unit)));
      ASSERT_NE(service.port(), 0);
      const int fd = connect_to(service.port());
      ASSERT_GE(fd, 0);
      if (half_close) {
        const std::string visit = "\r\rV\r3\r\r";
        ASSERT_EQ(::write(fd, visit.data(), visit.size()), static_cast<ssize_t>(visit.size()));
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        // Everything until the door lets go of the connection.
        EXPECT_NE(read_until(fd).find("Thank you for Voting!"), std::string::npos);
      } else {
        const std::string walk = "\r\rV\r";
        ASSERT_EQ(::write(fd, walk.data(), walk.size()), static_cast<ssize_t>(walk.size()));
        const std::string question = "Which screen was your favorite --------    \r\n\x1b[19;46H";
        const std::string got = read_until(fd, question);
        ASSERT_NE(got.find(question), std::string::npos) << printable(got);
        ASSERT_EQ(::write(fd, "3\r", 2), 2);
      }
      ::close(fd);
      // The door's process is the service's, not the test's: the vote is looked for until
      // the registry and the tally both hold it (the registry is written first), and the
      // deadline only catches a door that never records it.
      const std::string tally = "0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
      const auto deadline = std::chrono::steady_clock::now() + kStep;
      while ((read(state + "/voters.dat") != "127.0.0.1\r\n" || read(state + "/plx.vot") != tally) &&
             std::chrono::steady_clock::now() < deadline)
        ::poll(nullptr, 0, 10);
      EXPECT_EQ(read(state + "/voters.dat"), "127.0.0.1\r\n");
      EXPECT_EQ(read(state + "/plx.vot"), tally);
    }
  }
}

}  // namespace
}  // namespace bx::e2e
