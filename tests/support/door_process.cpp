#include "support/door_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "files/text_files.h"
#include "ground/text.h"

extern char** environ;

namespace bx::e2e {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Waits for the child behind pidfd (or pid when pidfd is -1) until the deadline.
std::optional<int> reap(pid_t pid, int pidfd, Clock::time_point deadline) {
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return decode_status(st);
    if (r < 0 && errno != EINTR) return -1;
    int left = remaining_ms(deadline);
    if (left == 0) return std::nullopt;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      std::this_thread::sleep_for(Ms(left < 10 ? left : 10));
    }
  }
}

// The environment of the test plus overrides (NAME=value), without the variables that
// would tie a child to the developer's own tmux.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto overridden = [&](const std::string& entry) {
    auto name = entry.substr(0, entry.find('=') + 1);
    if (name == "TMUX=" || name == "TMUX_PANE=") return true;
    for (const auto& e : extra)
      if (e.compare(0, name.size(), name) == 0) return true;
    return false;
  };
  for (char** p = environ; *p; ++p)
    if (!overridden(*p)) env.emplace_back(*p);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

const std::vector<std::string> kUtf8 = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A file of /proc read with plain read(): the process may vanish in the middle, which
// a filebuf reports by throwing. "" when it cannot be read.
std::string read_proc(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool process_gone(pid_t pid) {
  if (pid <= 0) return true;
  if (::kill(pid, 0) != 0) return true;
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || stat.size() < close_paren + 3 ||
         stat[close_paren + 2] == 'Z';
}

// Whether the process and all its descendants are blocked (asleep, stopped or gone):
// none of them is in the middle of producing output.
bool tree_blocked(pid_t pid) {
  if (process_gone(pid)) return true;
  const std::string base = "/proc/" + std::to_string(pid);
  std::string stat = read_proc(base + "/stat");
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || stat.size() < close_paren + 3) return true;
  const char state = stat[close_paren + 2];
  if (state != 'S' && state != 'T' && state != 't' && state != 'Z') return false;
  std::stringstream children(read_proc(base + "/task/" + std::to_string(pid) + "/children"));
  for (long child; children >> child;)
    if (!tree_blocked(static_cast<pid_t>(child))) return false;
  return true;
}

}  // namespace

// BALLOTRIX_E2E_DOOR and BALLOTRIX_E2E_BOARD run the tests (or the benchmarks) on another
// build of the door or another board than the bundled demo.
std::string door_binary() {
  const char* other = std::getenv("BALLOTRIX_E2E_DOOR");
  return other && *other ? other : BALLOTRIX_BINARY;
}
std::string demo_dir() {
  const char* other = std::getenv("BALLOTRIX_E2E_BOARD");
  return other && *other ? other : BALLOTRIX_DEMO_DIR;
}

std::string printable(std::string_view bytes) {
  std::string out;
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == 27) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 32 || c >= 127) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

RunResult run_program(const std::vector<std::string>& argv, Ms timeout) {
  auto deadline = Clock::now() + timeout;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  auto env = child_environment(kUtf8);
  auto envp = c_strings(env);
  std::vector<std::string> args = argv;
  auto argp = c_strings(args);
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(fds[1], 1);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int pidfd = pidfd_open(pid);
  RunResult result;
  // Reads until the pipe ends or the child has ended and the pipe is drained: a daemon
  // that inherited the pipe (tmux's server may) does not hold us past the child's end.
  std::optional<int> status;
  for (;;) {
    if (!status) status = reap(pid, -1, Clock::now());
    pollfd p[2] = {{fds[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
    int wait = status ? 0 : remaining_ms(deadline);
    int n =
        ::poll(p, status || pidfd < 0 ? 1 : 2, pidfd < 0 && !status ? std::min(wait, 10) : wait);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && (p[0].revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t got = ::read(fds[0], buf, sizeof buf);
      if (got > 0) {
        result.out.append(buf, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || errno != EINTR) break;
      continue;
    }
    if (status || remaining_ms(deadline) == 0) break;
  }
  ::close(fds[0]);
  if (!status) status = reap(pid, pidfd, deadline);
  if (!status) {
    ::kill(pid, SIGKILL);
    reap(pid, pidfd, Clock::now() + Ms(2000));
    status = -1;
  }
  if (pidfd >= 0) ::close(pidfd);
  result.status = *status;
  return result;
}

// ---------------------------------------------------------------- Board

Board::Board() {
  char tmpl[] = "/tmp/ballotrix-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  root_ = tmpl;
  dir_ = root_ + "/board";
  std::error_code ec;
  fs::create_directory(dir_, ec);
  if (ec) throw std::runtime_error("cannot make " + dir_ + ": " + ec.message());
  if (!fs::is_directory(demo_dir())) throw std::runtime_error("no demo board at " + demo_dir());
  fs::copy(demo_dir(), dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           ec);
  if (ec) throw std::runtime_error("cannot copy the demo board: " + ec.message());
}

Board::~Board() {
  if (std::getenv("BALLOTRIX_KEEP_BOARDS")) return;  // for looking at a failed run
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Board::write(const std::string& name, std::string_view bytes) const {
  std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path(name));
}

std::string Board::read(const std::string& name) const {
  std::ifstream f(path(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Board::exists(const std::string& name) const { return fs::exists(path(name)); }

std::string Board::bbs_name() const {
  std::string cfg = read("plx.cfg");
  return cfg.substr(0, cfg.find_first_of("\r\n"));
}

void Board::write_config(const std::string& name, const std::string& bbs,
                         const std::string& drop_path, const std::string& speed,
                         int highest, const std::string& eol) const {
  write(name, bbs + eol + "unused" + eol + "unused" + eol + drop_path + eol + speed + eol +
                  std::to_string(highest) + eol);
}

void Board::write_door_sys(const DoorSys& d, const std::string& name) const {
  std::vector<std::string> lines = {d.port,
                                    d.speed_code,
                                    d.data_bits,
                                    "1",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    d.user,
                                    "Ravenna",
                                    "555-0100",
                                    "555-0101",
                                    "SECRET",
                                    "30",
                                    "12",
                                    "12-01-94",
                                    "3600",
                                    d.minutes,
                                    d.graphics,
                                    "23",
                                    "N",
                                    "1,2,3",
                                    "1",
                                    "12-31-99",
                                    "7",
                                    "Y",
                                    "0",
                                    "0",
                                    "0",
                                    "999999",
                                    "12-01-94",
                                    "C:\\BBS\\FILES",
                                    "C:\\BBS\\FILES",
                                    "Sysop",
                                    "Ada",
                                    "00:05",
                                    "Y",
                                    d.ansi,
                                    "Y",
                                    "14",
                                    "32768",
                                    "12-01-94",
                                    "09:00",
                                    "10:00",
                                    "99",
                                    "0",
                                    "0",
                                    "0",
                                    "None",
                                    "0",
                                    "0"};
  lines.resize(static_cast<std::size_t>(d.line_count));
  std::string text;
  for (const auto& l : lines) text += l + d.eol;
  write(name, text);
}

void Board::write_door32(const Door32Sys& d, const std::string& name) const {
  const std::string lines[] = {d.comm_type, d.handle,  d.baud,      "Night Owl 2.1", "7", d.real_name,
                               d.alias,     "30",      d.minutes,   d.emulation,     "1"};
  std::string text;
  for (const auto& l : lines) text += l + d.eol;
  write(name, text);
}

void Board::write_com1(const std::string& device) const { write("plx.dev", device + "\r\n"); }

void Board::setup_remote(const std::string& device, const DoorSys& d) const {
  write_config(kNodeConfig, kNodeBbs, "DOOR.SYS");
  write_door_sys(d);
  write_com1(device);
}

// ---------------------------------------------------------------- Caller

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) fail("accept");
  }
}

Caller::Caller(Line line) : line_(line) {
  if (line == Line::kTcp) {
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
  set_cloexec(master_);
  set_cloexec(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (line == Line::kLineModePty) return;
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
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

void Caller::reset_connection() {
  if (master_ < 0) return;
  linger l{1, 0};  // closing with a zero linger time sends an RST
  ::setsockopt(master_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  hang_up();
}

void Caller::send(std::string_view bytes) {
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
    auto pos = pending_.find(needle);
    if (pos != std::string::npos) {
      std::string out = pending_.substr(0, pos + needle.size());
      pending_.erase(0, pos + needle.size());
      return out;
    }
    if (!fill(deadline) && (eof_ || master_ < 0 || remaining_ms(deadline) == 0)) break;
  }
  return std::exchange(pending_, {});
}

std::string Caller::read_exactly(std::size_t n, Ms timeout) {
  auto deadline = Clock::now() + timeout;
  while (pending_.size() < n)
    if (!fill(deadline, false) && (eof_ || master_ < 0 || remaining_ms(deadline) == 0)) break;
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

std::string Caller::read_to_end(Ms timeout) {
  auto deadline = Clock::now() + timeout;
  while (!eof_ && master_ >= 0 && remaining_ms(deadline) > 0) fill(deadline);
  return std::exchange(pending_, {});
}

// ---------------------------------------------------------------- ChildDoor

ChildDoor::ChildDoor(const Board& board, const std::vector<std::string>& args, Console console,
                     Caller* caller, const std::vector<std::string>& env, const Launch& launch) {
  if (console == Console::kStdio && !caller) throw std::logic_error("stdio needs a caller");
  const bool inherited = console == Console::kHeadless && caller && caller->socket();
  spawn(board, args, console, caller ? caller->slave_fd() : -1, env, inherited, launch);
  if (console == Console::kStdio || inherited) caller->release_slave();
}

ChildDoor::ChildDoor(const Board& board, const std::vector<std::string>& args, int socket_fd,
                     const std::vector<std::string>& env) {
  spawn(board, args, Console::kSocket, socket_fd, env, false);
}

void ChildDoor::spawn(const Board& board, const std::vector<std::string>& args, Console console,
                      int line_fd, const std::vector<std::string>& env, bool inherit_line,
                      const Launch& launch) {
  out_path_ = board.beside("door-output.txt");
  std::vector<std::string> argv = launch.wrapper;
  argv.push_back(door_binary());
  argv.insert(argv.end(), args.begin(), args.end());
  auto argp = c_strings(argv);
  auto envs = child_environment(env);
  auto envp = c_strings(envs);
  std::string dir = board.dir();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  const rlimit size_limit{static_cast<rlim_t>(launch.file_size_limit), static_cast<rlim_t>(launch.file_size_limit)};
  if (pid_ == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (launch.file_size_limit >= 0 && ::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(125);
    if (console == Console::kStdio) {
      ::login_tty(line_fd);  // own session, the caller's pty as controlling terminal
    } else {
      if (inherit_line) ::fcntl(line_fd, F_SETFD, 0);  // kept at its number across exec
      ::setsid();  // no controlling terminal: the door cannot reach the test's terminal
      int in = console == Console::kSocket ? ::dup(line_fd) : ::open("/dev/null", O_RDONLY);
      int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
      ::dup2(in, 0);
      ::dup2(console == Console::kSocket ? in : out, 1);
      ::dup2(out, 2);
      if (in > 2) ::close(in);
      if (out > 2) ::close(out);
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  pidfd_ = pidfd_open(pid_);
}

ChildDoor::~ChildDoor() {
  kill_now();
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildDoor::running() {
  if (status_) return false;
  status_ = reap(pid_, -1, Clock::now());
  return !status_;
}

std::optional<int> ChildDoor::wait_exit(Ms timeout) {
  if (!status_) status_ = reap(pid_, pidfd_, Clock::now() + timeout);
  return status_;
}

void ChildDoor::kill_now() {
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  status_ = reap(pid_, pidfd_, Clock::now() + Ms(5000));
}

std::string ChildDoor::output() const {
  std::ifstream f(out_path_, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---------------------------------------------------------------- TmuxDoor

TmuxDoor::TmuxDoor(const Board& board, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, bool record_terminal) {
  // The server's socket lies beside the board, so it goes with the board's directory.
  static int servers = 0;
  socket_ = board.beside("tmux-" + std::to_string(++servers));
  std::vector<std::string> argv = {door_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    start(board, argv, env, record_terminal);
  } catch (...) {
    shut_down();
    throw;
  }
}

TmuxDoor::TmuxDoor(const Board& board, const Program& program, const std::vector<std::string>& env) {
  static int servers = 0;
  socket_ = board.beside("tmux-program-" + std::to_string(++servers));
  rows_ = program.rows;
  try {
    start(board, program.argv, env, false);
  } catch (...) {
    shut_down();
    throw;
  }
}

void TmuxDoor::start(const Board& board, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, bool record_terminal) {
  // The pane starts with a stand-in so that the options are in force before the door's
  // first byte; then the door replaces it. An empty remain-on-exit format keeps tmux from
  // writing (and scrolling) under the door's last screen. The alternate screen stays on,
  // as in the sysops' terminals: the door leaves it at the end and shows its last rows on
  // the normal screen, which is what the pane holds afterwards.
  std::vector<std::string> session = {"new-session",
                                      "-d",
                                      "-s",
                                      "door",
                                      "-x",
                                      "80",
                                      "-y",
                                      std::to_string(rows_),
                                      "-c",
                                      board.dir(),
                                      "cat",
                                      ";",
                                      "set",
                                      "-g",
                                      "status",
                                      "off",
                                      ";",
                                      "set",
                                      "-g",
                                      "remain-on-exit",
                                      "on",
                                      ";",
                                      "set",
                                      "-g",
                                      "remain-on-exit-format",
                                      "",
                                      ";",
                                      "set",
                                      "-g",
                                      "default-terminal",
                                      "tmux-256color"};
  tmux(session);
  std::vector<std::string> respawn = {"respawn-pane", "-k",        "-t", "door",
                                      "-c",           board.dir(), "--", "env"};
  for (const auto& e : kUtf8) respawn.push_back(e);
  for (const auto& e : env) respawn.push_back(e);
  if (record_terminal) {
    stty_base_ = board.beside("stty");
    respawn.insert(respawn.end(), {"/bin/sh", "-c",
                                   "stty -a > \"$0.before\"; \"$@\"; s=$?; stty -a > \"$0.after\"; "
                                   "echo $s > \"$0.status\"; exec cat > /dev/null",
                                   stty_base_});
  }
  respawn.insert(respawn.end(), argv.begin(), argv.end());
  tmux(respawn);
  std::string pid = tmux_out({"display-message", "-p", "-t", "door", "#{pane_pid}"});
  pid_ = static_cast<pid_t>(std::atoi(pid.c_str()));
  if (pid_ <= 0) throw std::runtime_error("tmux did not start the door");
}

TmuxDoor::~TmuxDoor() { shut_down(); }

void TmuxDoor::shut_down() {
  try {
    run_program({"tmux", "-S", socket_, "kill-server"}, Ms(5000));
  } catch (const std::exception&) {
    // Without a fork there is no server to end either; the door is still seen to below.
  }
  ::unlink(socket_.c_str());
  // The server hangs the pane up; a door that ignores that is killed.
  auto deadline = Clock::now() + Ms(3000);
  while (!process_gone(pid_) && remaining_ms(deadline) > 0) std::this_thread::sleep_for(Ms(20));
  if (!process_gone(pid_)) ::kill(pid_, SIGKILL);
}

std::vector<std::string> TmuxDoor::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_program(argv, Ms(10000));
  if (r.status != 0) throw std::runtime_error("tmux " + args.front() + " failed");
  std::vector<std::string> lines;
  std::stringstream ss(r.out);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

std::string TmuxDoor::tmux_out(const std::vector<std::string>& args) const {
  auto lines = tmux(args);
  return lines.empty() ? std::string() : lines.front();
}

std::string TmuxDoor::pane_format(const std::string& format) const {
  return tmux_out({"display-message", "-p", "-t", "door", format});
}

std::string TmuxDoor::terminal_before() const { return slurp(stty_base_ + ".before"); }
std::string TmuxDoor::terminal_after() const { return slurp(stty_base_ + ".after"); }

std::vector<std::string> TmuxDoor::screen() const {
  auto rows = tmux({"capture-pane", "-p", "-N", "-t", "door"});
  rows.resize(static_cast<std::size_t>(rows_));
  for (auto& r : rows) {
    auto n = columns(r).size();
    if (n < 80) r.append(80 - n, ' ');
  }
  return rows;
}

std::string TmuxDoor::row(int r) const { return screen().at(static_cast<std::size_t>(r - 1)); }

std::vector<std::string> TmuxDoor::screen_with_colours() const {
  auto rows = tmux({"capture-pane", "-p", "-e", "-N", "-t", "door"});
  rows.resize(static_cast<std::size_t>(rows_));
  return rows;
}

std::string TmuxDoor::screen_text() const {
  std::string out;
  for (const auto& r : screen()) out += r + "\n";
  return out;
}

// A pane that passes the test may still be half drawn: tmux takes the door's output in
// pieces. So the test must hold on a pane captured while the door is blocked (all it
// wrote has left it) and again on a second capture that shows the same rows (tmux has
// taken in what was waiting). A test that needs rows still to come simply waits on.
bool TmuxDoor::wait_until(const std::function<bool(const std::vector<std::string>&)>& test,
                          Ms timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (tree_blocked(pid_)) {
      const auto rows = screen();
      if (test(rows) && screen() == rows) return true;
    }
    if (remaining_ms(deadline) == 0) return false;
    std::this_thread::sleep_for(Ms(std::min(40, remaining_ms(deadline))));
  }
}

bool TmuxDoor::wait_for_text(std::string_view text, Ms timeout) const {
  return wait_until(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows)
          if (r.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool TmuxDoor::wait_for_no_text(std::string_view text, Ms timeout) const {
  return wait_until(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows)
          if (r.find(text) != std::string::npos) return false;
        return true;
      },
      timeout);
}

void TmuxDoor::send_keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "door"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxDoor::send_text(std::string_view text) const {
  tmux({"send-keys", "-t", "door", "-l", std::string(text)});
}

bool TmuxDoor::dead() const {
  return tmux_out({"display-message", "-p", "-t", "door", "#{pane_dead}"}) == "1";
}

std::optional<int> TmuxDoor::wait_exit(Ms timeout) const {
  auto deadline = Clock::now() + timeout;
  if (!stty_base_.empty()) {
    // The shell around the door keeps the pane open; the door's status is in a file.
    for (;;) {
      std::string status = slurp(stty_base_ + ".status");
      if (!status.empty() && status.back() == '\n') return std::atoi(status.c_str());
      if (remaining_ms(deadline) == 0) return std::nullopt;
      std::this_thread::sleep_for(Ms(std::min(20, remaining_ms(deadline))));
    }
  }
  while (!dead()) {
    if (remaining_ms(deadline) == 0) return std::nullopt;
    std::this_thread::sleep_for(Ms(std::min(40, remaining_ms(deadline))));
  }
  std::string sig = tmux_out({"display-message", "-p", "-t", "door", "#{pane_dead_signal}"});
  if (!sig.empty() && std::atoi(sig.c_str()) > 0) return 128 + std::atoi(sig.c_str());
  return std::atoi(
      tmux_out({"display-message", "-p", "-t", "door", "#{pane_dead_status}"}).c_str());
}

// ---------------------------------------------------------------- helpers

namespace {

// The codes of one SGR sequence applied to the look of the cells that follow.
void apply_sgr(const std::vector<int>& codes, PaneCell& look) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 0) look = PaneCell{};
    if (c == 1) look.bold = true;
    if (c == 22) look.bold = false;
    if (c == 5) look.blink = true;
    if (c == 25) look.blink = false;
    if (c >= 30 && c <= 37) look.fg = c - 30;
    if (c >= 90 && c <= 97) look.fg = c - 90 + 8;
    if (c == 39) look.fg = -1;
    if (c >= 40 && c <= 47) look.bg = c - 40;
    if (c >= 100 && c <= 107) look.bg = c - 100 + 8;
    if (c == 49) look.bg = -1;
    if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (c == 38 ? look.fg : look.bg) = codes[i + 2];
      i += 2;
    }
  }
}

// One row: its escape sequences change the look, every other character is a cell.
std::vector<PaneCell> read_pane_row(std::string_view row, PaneCell& look) {
  std::vector<PaneCell> cells;
  for (std::size_t at = 0; at < row.size();) {
    if (row.substr(at, 2) == "\x1b[") {
      const std::size_t end = row.find_first_not_of("0123456789;", at + 2);
      if (end == std::string_view::npos) break;
      std::vector<int> codes;
      std::stringstream ss(std::string(row.substr(at + 2, end - at - 2)));
      for (std::string code; std::getline(ss, code, ';');) codes.push_back(std::atoi(code.c_str()));
      if (codes.empty()) codes.push_back(0);
      if (row[end] == 'm') apply_sgr(codes, look);
      at = end + 1;
      continue;
    }
    const std::size_t next = std::min(row.find('\x1b', at), row.size());
    for (std::string& glyph : columns(row.substr(at, next - at))) {
      PaneCell cell = look;
      cell.glyph = std::move(glyph);
      cells.push_back(std::move(cell));
    }
    at = next;
  }
  cells.resize(std::max<std::size_t>(cells.size(), 80));
  return cells;
}

}  // namespace

// tmux writes an SGR sequence before each cell whose look differs from the one before,
// across row ends too; only the codes the door's colours come out as are known here.
std::vector<std::vector<PaneCell>> pane_cells(const std::vector<std::string>& rows) {
  std::vector<std::vector<PaneCell>> screen;
  PaneCell look;
  for (const std::string& row : rows) screen.push_back(read_pane_row(row, look));
  return screen;
}

std::vector<std::string> columns(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    out.emplace_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string cells(std::string_view row, int from, int to) {
  auto cols = columns(row);
  std::string out;
  for (int c = from; c <= to && c <= static_cast<int>(cols.size()); ++c)
    out += cols[static_cast<std::size_t>(c - 1)];
  return out;
}

// ---------------------------------------------------------------- expected bytes

std::string colour(int k) {
  static const char* const kTable[16] = {"",          "[0;34;40m", "[0;32;40m", "[0;36;40m",
                                         "[0;31;40m", "[0;35;40m", "[0;33;40m", "[0;37;40m",
                                         "[1;30;40m", "[1;34;40m", "[1;32;40m", "[1;36;40m",
                                         "[1;31;40m", "[1;35;40m", "[1;33;40m", "[1;37;40m"};
  return esc(kTable[k]);
}

std::string placed(std::string_view literal, int k, std::string_view text) {
  return esc(literal) + "\r\n" + colour(k) + std::string(text) + "\r\n";
}

std::string status_line_bytes() { return colour(14) + std::string(79, ' ') + "\r\n"; }

std::string screen_bytes(const Board& board, const std::string& file) {
  std::string out = status_line_bytes();
  for (const auto& line : bx::split_screen_lines(board.read(file))) out += line + "\r";
  return out;
}

std::string continue_prompt_bytes() {
  return colour(15) + "Press [" + colour(1) + "ENTER" + colour(15) + "] to continue...";
}

std::string blank_answer_field() { return answer_field() + "        \r\n"; }

std::string vote_check() {
  return placed("[18;05H", 14, std::string(45, ' ')) + placed("[19;05H", 12, std::string(36, ' ')) +
         placed("[18;05H", 14, "  Checking VOTER REGISTRATION -----------    ") +
         placed("[19;05H", 12, std::string(45, ' '));
}

std::string vote_question() {
  return placed("[18;05H", 14, "  Which screen was your favorite --------    ") + answer_field();
}

std::string vote_told(const std::string& message) {
  return placed("[18;05H", 14, message) + esc("[19;05H") + "\r\n" + continue_prompt_bytes();
}

std::string door_exit_bytes(bool ansi) {
  auto c = [&](int k) { return ansi ? colour(k) : std::string(); };
  return "\r\n" + c(15) + "\xAE " + c(9) + "Closing the DOOR and returning you to BBS..." + c(15) +
         " \xAF\r\n";
}

std::string opening_first_screen(const Board& board) {
  return "\x0c\r\n" + status_line_bytes() + screen_bytes(board, "plx1.dat") + esc("[23;01H") +
         continue_prompt_bytes();
}

std::string opening_second_screen(const Board& board, const std::string& bbs) {
  return "\r\n" + screen_bytes(board, "plx3.dat") + esc("[07;25H") + colour(14) + bbs + "\r\n" +
         esc("[23;01H") + continue_prompt_bytes();
}

std::string quit_bytes(const Board& board) {
  return "\x0c\r\n" + status_line_bytes() + screen_bytes(board, "plx1.dat") + esc("[23;01H") +
         door_exit_bytes(true);
}

Catalogue read_catalogue(const Board& board) {
  auto lst = bx::split_text_lines(board.read("plx.lst"));
  auto vot = bx::split_text_lines(board.read("plx.vot"));
  if (lst.size() < 20 || vot.size() < 10)
    throw std::runtime_error("the board's catalogue is short");
  Catalogue c;
  for (std::size_t k = 0; k < 10; ++k) {
    c.files.push_back(lst[k]);
    c.descriptions.push_back(bx::fit(lst[10 + k], 40));
    c.tally.push_back(bx::fit(vot[k], 4));
  }
  return c;
}

int tally_count(const std::string& field) { return static_cast<int>(bx::numeric_value(field)); }
std::string tally_field(int count) { return bx::fit(std::to_string(count), 4); }

std::string menu_bytes(const Board& board, const std::vector<std::string>& tally) {
  Catalogue c = read_catalogue(board);
  std::string out = screen_bytes(board, "plx2.dat");
  out += placed("[5;05H", 11, "            ANSI Screen Description                  VOTES");
  for (int k = 1; k <= 10; ++k) {
    std::string label = (k < 10 ? "      " : "     ") + std::to_string(k) + ".] ";
    auto i = static_cast<std::size_t>(k - 1);
    out += placed("[" + std::to_string(k + 5) + ";05H", 15,
                  label + c.descriptions[i] + "     " + tally[i]);
  }
  out += placed("[18;05H", 14, "  Enter your selection <<R/Q/V/1-10>> -->> ");
  out += placed("[19;05H", 12, "  Redraw/Quit/Vote/View 1 to 10");
  return out + answer_field();
}

bool matches(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

std::string first_difference(std::string_view got, std::string_view want) {
  if (got == want) return {};
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::size_t from = i < 40 ? 0 : i - 40;
  auto part = [&](std::string_view s) {
    return printable(s.substr(std::min(from, s.size()), i - from + 80));
  };
  return "bytes part at offset " + std::to_string(i) + " (got " + std::to_string(got.size()) +
         " bytes, want " + std::to_string(want.size()) + ")\n  got:  ..." + part(got) +
         "\n  want: ..." + part(want);
}

double cpu_seconds(pid_t pid) {
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double cpu_seconds_precise(pid_t pid) {
  std::error_code ec;
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    total += std::strtod(read_proc(task.path() / "schedstat").c_str(), nullptr) / 1e9;
  return ec ? -1 : total;
}

long peak_memory_kib(pid_t pid) {
  std::istringstream f(read_proc("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace bx::e2e
