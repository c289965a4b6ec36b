// What the harness's files share inside: waiting for a child with a deadline, the
// environment it gets, /proc. Not for tests: they use process.h and door_process.h.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

extern char** environ;
#include "support/process.h"

namespace bx::e2e::util {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] inline void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

inline void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

inline int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Waits for the child behind pidfd (or pid when pidfd is -1) until the deadline.
inline std::optional<int> reap(pid_t pid, int pidfd, Clock::time_point deadline) {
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
inline std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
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

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline const std::vector<std::string> kUtf8 = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A file of /proc read with plain read(): the process may vanish in the middle, which
// a filebuf reports by throwing. "" when it cannot be read.
inline std::string read_proc(const std::string& path) {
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

inline bool process_gone(pid_t pid) {
  if (pid <= 0) return true;
  if (::kill(pid, 0) != 0) return true;
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || stat.size() < close_paren + 3 ||
         stat[close_paren + 2] == 'Z';
}

// Whether the process and all its descendants are blocked (asleep, stopped or gone):
// none of them is in the middle of producing output.
inline bool tree_blocked(pid_t pid) {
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

}  // namespace bx::e2e::util
