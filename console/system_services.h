// The small Linux services of the door: the clock, the one way to wait, and the shell.
#pragma once

#include <signal.h>

#include <string>

#include "ground/services.h"

namespace bx {

class TerminalConsole;

// The local time of day with hundredths, and the date.
class SystemClock : public Clock {
 public:
  ClockReading now() override;
};

// ppoll() on the descriptors of a wait. The hang-up signals are blocked everywhere else
// in the door and let through only inside the wait (the mask given here), so a signal
// that comes after a loop last looked at its flag still ends this sleep at once instead
// of waiting for the next input or deadline. Throws DoorError 57 when ppoll itself fails.
class PollWaiter : public Waiter {
 public:
  // The signal mask in force while the wait sleeps; by default the one of the moment the
  // waiter is made.
  PollWaiter();
  explicit PollWaiter(const sigset_t& inside) : inside_(inside) {}
  void wait(const WaitFor& what) override;

 private:
  sigset_t inside_;
};

// Blocks SIGHUP, SIGTERM and SIGINT for the door's whole run (PollWaiter lets them in
// while it sleeps) and returns the mask that was in force before.
sigset_t block_hangup_signals();

// Runs a command line through /bin/sh -c, or with an empty one the sysop's interactive
// shell ($SHELL, else /bin/sh), on the door's own stdin/stdout/stderr, and waits for it.
// Meanwhile SIGINT and SIGQUIT are ignored by the door (they are meant for the child),
// and the child starts with default signal actions, no blocked signals and no open
// descriptor beyond 0, 1 and 2. Afterwards the terminal's foreground process group is
// given back to the door should the shell have kept it.
//
// With a console, the console hands the terminal over for the run and takes it back
// afterwards; a headless console has no sysop terminal to give, so an interactive shell
// is not started at all and a command runs with /dev/null as its stdin/stdout/stderr.
// Throws DoorError when no process can be started.
class ShellRunner : public Shell {
 public:
  explicit ShellRunner(TerminalConsole* console = nullptr) : console_(console) {}
  void run(const std::string& command) override;

 private:
  TerminalConsole* console_;
};

}  // namespace bx
