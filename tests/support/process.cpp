/*
 * Runs a child program while collecting its stdout, reads /proc for CPU time and peak memory, and
 * escapes bytes for display. The runner forks, then alternates between a non-blocking reap and a
 * poll on the pipe, so output and exit are watched under one deadline. The /proc readers parse
 * whatever text read_proc returns, which is empty for a process that has vanished.
 */
#include "support/process.h"

#include "support/process_util.h"

namespace bx::e2e {

using namespace util;

// BALLOTRIX_E2E_DOOR and BALLOTRIX_E2E_BOARD run the tests (or the benchmarks) on another
// build of the door or another board than the bundled demo.
std::string door_binary() {
  // An empty variable counts as unset.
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
  // Unsigned, so that byte 0xE9 compares as 233 and prints as \xE9; a negative char would be
  // sign-extended to eight digits.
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
  // c_strings stores pointers into these strings, so the copy must outlive the fork.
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
    // Without a pidfd nothing wakes poll at the child's end, so it sleeps at most 10 ms before the
    // next reap. Once the status is known the wait is 0 and only leftover output is read.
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
  // A child can close its stdout and keep running, so the end of the pipe does not prove that it
  // ended.
  if (!status) status = reap(pid, pidfd, deadline);
  if (!status) {
    ::kill(pid, SIGKILL);
    // Collects the killed child so that no zombie stays; its 137 is dropped in favour of -1.
    reap(pid, pidfd, Clock::now() + Ms(2000));
    status = -1;
  }
  if (pidfd >= 0) ::close(pidfd);
  result.status = *status;
  return result;
}


double cpu_seconds(pid_t pid) {
  std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  // The name may itself hold spaces or parentheses, so fields are counted from the last one.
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
  // A thread that ends after being listed reads as "" and adds 0.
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
