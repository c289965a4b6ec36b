// The sysop's shell, run on the console the door hands over for it.
#pragma once

#include <string>

#include "ground/services.h"

namespace bx {

class TerminalConsole;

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
