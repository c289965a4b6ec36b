// Ballotrix: one process per caller. main builds the devices and the session, runs
// start-up and the booth, and is the only place that catches the end of the session.
#include <csignal>
#include <exception>

#include "booth/booth.h"
#include "platform/filtered_line.h"
#include "platform/serial_linux.h"
#include "platform/system_services.h"
#include "platform/terminal_console.h"
#include "platform/terminal_restore.h"
#include "session/session.h"
#include "startup/startup.h"
#include "supervision/fatal_error.h"
#include "terminal/errors.h"
#include "terminal/exits.h"

namespace {

volatile std::sig_atomic_t g_hangup = 0;

// Only a flag: the check points and the waits end the session through the carrier-drop
// exit, so files and the sysop's terminal are put right on the normal way out.
extern "C" void on_hangup(int) { g_hangup = 1; }

void install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_hangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // An interrupt ends the session the same way (the curses library would otherwise end
  // the process with status 1), unless the board started the door with it ignored.
  struct sigaction before {};
  if (sigaction(SIGINT, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked except inside the waits, so none comes between a loop's look at the flag and
  // its sleep.
  const sigset_t waiting_mask = bx::block_hangup_signals();
  install_signals();
  bx::TerminalConsole console;
  bx::LinuxSerialLine line([&console] { console.go_headless(); });
  bx::FilteredLine caller_line(line, [&line] { return line.filters(); });
  bx::ShellRunner shell(&console);
  bx::SystemClock clock;
  bx::PollWaiter waiter(waiting_mask);
  bx::Session s{bx::Devices{console, caller_line, shell, clock, waiter}};
  s.hangup = &g_hangup;
  console.on_headless([&s](const std::string& why) { bx::report_headless_console(s, why); });
  line.set_hangup_flag(&g_hangup);

  try {
    try {
      bx::run_startup(s, bx::command_tail(argc, argv));
      bx::run_booth(s);
    } catch (const bx::DoorError& e) {
      bx::fatal_error(s, e.number, s.location);
    } catch (const std::exception& e) {
      // A failure from the standard library is a failure like any other.
      bx::fatal_error(s, bx::error_number_of(e), s.location);
    }
  } catch (const bx::SessionEnded&) {
  } catch (...) {
    // The fatal error handler has already given up; leave DTR up for the BBS regardless.
    try {
      bx::close_all(s);
      bx::raise_dtr(s);
    } catch (...) {
    }
  }
  console.close();
  return 0;
}
