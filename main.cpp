// Ballotrix: one process per caller. main builds the devices and the session, runs
// start-up and the booth, and is the only place that catches the end of the session.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "booth/booth.h"
#include "codec/filtered_line.h"
#include "console/system_services.h"
#include "console/terminal_console.h"
#include "console/terminal_restore.h"
#include "dialogue/exits.h"
#include "files/posix_file_system.h"
#include "ground/errors.h"
#include "platform/clock_and_wait.h"
#include "platform/serial_linux.h"
#include "session/session.h"
#include "startup/startup.h"
#include "supervision/fatal_error.h"

namespace {

constexpr std::string_view kVersionText = "Ballotrix " BALLOTRIX_VERSION "\n";

constexpr std::string_view kUsageText =
    "Usage: ballotrix CONFIG-FILE    serve the caller the board has handed over\n"
    "       ballotrix LOCAL          serve the sysop alone on the console\n"
    "       ballotrix --help | --version\n"
    "\n"
    "Run it from the door's directory, which holds its files:\n"
    "  plx.cfg      board name, two unused lines, drop-file path, port speed (NO for the\n"
    "               caller's), highest screen number; CONFIG-FILE has the same layout\n"
    "               and its values replace those of plx.cfg\n"
    "  drop file    DOOR.SYS, DOOR32.SYS or a *.BBS file, as the board writes it\n"
    "  plx.dev      optional: line k names the device of COMk (the default is the\n"
    "               door's own standard input and output)\n"
    "  plx.lst, plx.vot, voters.dat, plx1.dat, plx2.dat, plx3.dat and the ten screens\n"
    "  COM3.DEF, COM4.DEF   register addresses for COM3 and COM4\n"
    "It appends to plx.log, and to plx.err when something fails.\n"
    "\n"
    "Setting it up on a board: README.md and docs/boards.md (installed in\n"
    "/usr/share/doc/ballotrix/ by the package).\n";

// --help and --version answer on stdout and touch nothing else, not even the terminal.
bool answered_on_stdout(int argc, char** argv) {
  if (argc != 2) return false;
  std::string_view text;
  if (std::strcmp(argv[1], "--help") == 0) text = kUsageText;
  else if (std::strcmp(argv[1], "--version") == 0) text = kVersionText;
  else return false;
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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
  // A write past the file-size limit then fails with EFBIG, which the door reports as a
  // full disk with its files intact, instead of the process dying in the middle of it.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  if (answered_on_stdout(argc, argv)) return 0;
  // Blocked except inside the waits, so none comes between a loop's look at the flag and
  // its sleep.
  const sigset_t waiting_mask = bx::block_hangup_signals();
  install_signals();
  bx::TerminalConsole console;
  // The caller holds the door's own terminal: the console lets go of it, and the board's
  // modes for it (often line mode with echo) are saved before the line sets it raw, so
  // they go back on every way out, a crash included, as well as at the line's close.
  bx::LinuxSerialLine line([&console] {
    console.go_headless();
    bx::arm_terminal_restore(0, 1);
  });
  bx::FilteredLine caller_line(line);
  bx::ShellRunner shell(&console);
  bx::SystemClock clock;
  bx::PollWaiter waiter(waiting_mask);
  bx::PosixFileSystem files;
  bx::Session s{bx::Devices{console, caller_line, shell, clock, waiter}};
  s.files = &files;
  s.hangup = &g_hangup;
  console.on_headless([&s](const std::string& why) { bx::report_headless_console(s, why); });
  // Said at the start, where the first screen paints over them at once on a terminal
  // without an alternate screen; said again once the terminal is the sysop's again.
  std::vector<std::string> console_warnings;
  console.on_warning([&s, &console_warnings](const std::string& what) {
    bx::report_console_warning(s, what);
    console_warnings.push_back(what);
  });
  line.set_hangup_flag(&g_hangup);

  try {
    try {
      bx::run_startup(s, bx::command_tail(argc, argv));
      bx::run_booth(s);
    } catch (const bx::DoorError& e) {
      // The error line gives the number alone: what failed is named first (a failure
      // already told, or said so, leaves no detail); a refusal the sysop can mend says
      // which file, for whom, and what to do.
      if (!e.told && !e.detail.empty()) {
        if (e.number == bx::err::kPermission) bx::report_refused_file(s, e.detail);
        else bx::report_board_problem(s, e.detail);
      }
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
  for (const std::string& what : console_warnings) bx::remind_console_warning(s, what);
  return 0;
}
