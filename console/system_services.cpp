/*
 * Runs a program with posix_spawn and waits for it while the door steps back from the terminal and
 * its keyboard signals. One helper prepares what the child starts with; the other changes the
 * door's own signals, foreground group and console in its constructor and restores them in its
 * destructor, so a normal return and a throw both undo the changes.
 */
#include "console/system_services.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/terminal_console.h"
#include "ground/errors.h"

extern char** environ;

namespace bx {

namespace {

// What the door changes for the time a child runs, put back on every way out.
class ChildScope {
 public:
  ChildScope(TerminalConsole* console, bool own_terminal) : console_(console) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Ctrl+C signals the terminal's whole foreground group, which the door can share with its
    // child.
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
    // Stays -1 without a terminal or on failure, and the destructor then leaves the foreground
    // group alone.
    if (own_terminal && isatty(STDIN_FILENO)) foreground_ = tcgetpgrp(STDIN_FILENO);
    if (console_ != nullptr) console_->suspend();
  }

  ~ChildScope() {
    // An interactive shell with job control may leave its own group in the foreground;
    // the door would then be stopped by its next terminal write.
    if (foreground_ > 0 && tcgetpgrp(STDIN_FILENO) != foreground_) {
      sigset_t ttou, old;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      // tcsetpgrp from a background group raises SIGTTOU, whose default action would stop the
      // door; while it is blocked the call goes through.
      sigprocmask(SIG_BLOCK, &ttou, &old);
      tcsetpgrp(STDIN_FILENO, foreground_);
      sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    // Comes after the foreground group is regained, because resuming writes to the terminal.
    if (console_ != nullptr) console_->resume();
  }

  ChildScope(const ChildScope&) = delete;
  ChildScope& operator=(const ChildScope&) = delete;

 private:
  TerminalConsole* console_;
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
  pid_t foreground_ = -1;
};

class SpawnSetup {
 public:
  explicit SpawnSetup(bool to_null) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    if (to_null) {
      // Each open lands on the given number, replacing the inherited descriptor.
      posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The serial line and every other descriptor are opened close-on-exec; this makes
    // sure of it.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    // An ignored signal stays ignored across exec, so without this reset the child would inherit
    // the door's ignored SIGINT and SIGQUIT and Ctrl+C would not end it.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGCHLD, SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
      sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setsigmask(&attr_, &none);
    // The two signal sets take effect only with these flags.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Starts the program; returns the errno of a failure, 0 on success.
  int spawn(pid_t& pid, const std::string& path, std::initializer_list<const char*> args) {
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

void ShellRunner::run(const std::string& command) {
  bool headless = console_ != nullptr && console_->headless();
  if (command.empty() && headless) return;

  SpawnSetup setup(headless);
  // Must precede the spawn, so that the console has let go of the terminal before the child uses
  // it.
  ChildScope scope(console_, !headless);
  pid_t pid = -1;
  int rc = 0;
  std::string path = "/bin/sh";
  if (command.empty()) {
    const char* user_shell = std::getenv("SHELL");
    if (user_shell != nullptr && *user_shell != '\0') path = user_shell;
    rc = setup.spawn(pid, path, {path.c_str()});
    // A $SHELL that cannot be started gets a second try with /bin/sh, whose result replaces the
    // first; if $SHELL was /bin/sh already, the first error stands.
    if (rc != 0 && path != "/bin/sh") {
      path = "/bin/sh";
      rc = setup.spawn(pid, path, {path.c_str()});
    }
  } else {
    rc = setup.spawn(pid, path, {"sh", "-c", command.c_str()});
  }
  // Only a failed start is reported; the child's exit status is collected but not passed on.
  if (rc != 0) throw_errno(rc, "start " + path);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt the wait while the child still runs, so EINTR waits again;
    // other errors end it.
    if (errno != EINTR) break;
  }
}

}  // namespace bx
