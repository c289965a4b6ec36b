#include "console/terminal_restore.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#define NCURSES_NOMACROS
#include <curses.h>

namespace bx {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGXCPU};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Read by the signal handlers; written only on the main path while no handler runs.
struct termios g_saved;
volatile std::sig_atomic_t g_armed = 0;
volatile std::sig_atomic_t g_curses = 0;
volatile std::sig_atomic_t g_meta = 0;
volatile std::sig_atomic_t g_in_fd = -1;
volatile std::sig_atomic_t g_out_fd = -1;
struct sigaction g_previous[kFatalCount];
bool g_installed = false;

void write_best_effort(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  restore_terminal_now();
  g_armed = 0;
  for (int i = 0; i < kFatalCount; ++i)
    if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  // A fault comes again when the instruction reruns, reaching the previous action with
  // its own details; a signal that was sent has to be raised again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

// Runs at exit() when the console was never closed: the terminal still goes back.
void at_exit_backstop() {
  if (!g_armed) return;
  if (g_curses) {
    endwin();
    g_curses = 0;
  }
  if (g_meta && g_out_fd >= 0)
    write_best_effort(g_out_fd, kMetaEscapeOff, sizeof kMetaEscapeOff - 1);
  g_meta = 0;
  tcsetattr(g_in_fd, TCSADRAIN, &g_saved);
  g_armed = 0;
}

void install_once() {
  if (g_installed) return;
  g_installed = true;
  std::atexit(at_exit_backstop);
  for (int i = 0; i < kFatalCount; ++i) {
    struct sigaction previous {};
    if (sigaction(kFatalSignals[i], nullptr, &previous) != 0) continue;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    g_previous[i] = previous;
    struct sigaction ours {};
    ours.sa_sigaction = on_fatal_signal;
    ours.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&ours.sa_mask);
    sigaction(kFatalSignals[i], &ours, nullptr);
  }
}

}  // namespace

void arm_terminal_restore(int in_fd, int out_fd) {
  struct termios t {};
  if (!isatty(in_fd) || tcgetattr(in_fd, &t) != 0) return;
  g_armed = 0;
  g_saved = t;
  g_in_fd = in_fd;
  g_out_fd = out_fd;
  g_curses = 0;
  g_meta = 0;
  g_armed = 1;
  install_once();
}

void set_terminal_restore_curses(bool active) { g_curses = active ? 1 : 0; }

void set_terminal_restore_meta(bool active) { g_meta = active ? 1 : 0; }

void disarm_terminal_restore() {
  g_armed = 0;
  g_curses = 0;
  g_meta = 0;
}

void restore_terminal_now() {
  if (!g_armed) return;
  if (g_curses && g_out_fd >= 0)
    write_best_effort(g_out_fd, kLeaveScreenBytes, sizeof kLeaveScreenBytes - 1);
  if (g_meta && g_out_fd >= 0)
    write_best_effort(g_out_fd, kMetaEscapeOff, sizeof kMetaEscapeOff - 1);
  tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

}  // namespace bx
