#include "startup/startup.h"

#include "files/file_system.h"
#include "files/small_file.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "ground/text.h"
#include "session/session.h"
#include "startup/drop_file.h"
#include "startup/reported.h"
#include "supervision/fatal_error.h"
#include "supervision/sysop.h"
#include "supervision/time_budget.h"

namespace bx {

std::string command_tail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

Configuration read_config_file(FileSystem& fs, const std::string& path) {
  TextReader in(path, read_small_file(fs, path));
  Configuration c;
  c.bbs_name = in.read_line();
  in.read_line();
  in.read_line();
  c.drop_path = in.read_line();
  c.port_speed = in.read_line();
  c.highest = in.read_number_item();
  return c;
}

namespace {

void apply(Session& s, const Configuration& c) {
  CallFacts& call = s.learn_call();
  call.bbs_name = c.bbs_name;
  call.drop_path = c.drop_path;
  call.port_speed = c.port_speed;
  call.highest_screen = c.highest;
}

}  // namespace

void read_configuration(Session& s, const std::string& config_path) {
  FileSystem& fs = board_files(s);
  apply(s, reported(s, "plx.cfg", "door's configuration file", [&] { return read_config_file(fs, "plx.cfg"); }));
  if (s.call.command_line == "LOCAL") return;
  apply(s, reported(s, config_path, "configuration file named on the command line",
                    [&] { return read_config_file(fs, config_path); }));
}

void set_fixed_texts(Session& s) {
  s.out.ff_text = "\f";
  s.out.local_erase = "\x1d \x1d";
  s.out.remote_erase = "\b \b";
}

void arm_sysop_keys(Session& s) {
  KeyTraps& t = s.traps;
  t.define("Alt-D", kShiftAlt, scan::kD, 0, drop_to_shell);
  t.define("Alt-D NumLock", kShiftAlt | kShiftNumLock, scan::kD, 0, drop_to_shell);
  t.define("Up", kShiftExtended, scan::kUp, 0, add_time);
  t.define("Down", kShiftExtended, scan::kDown, 0, subtract_time);
  t.define("Up NumLock", kShiftExtended | kShiftNumLock, scan::kUp, 0, add_time);
  t.define("Down NumLock", kShiftExtended | kShiftNumLock, scan::kDown, 0, subtract_time);
  t.define("Keypad Up", 0, scan::kUp, 0, add_time);
  t.define("Keypad Down", 0, scan::kDown, 0, subtract_time);
  t.define("F7", 0, 0, 7, sysop_chat);
  t.define("F10", 0, 0, 10, [](Session& ss) { return_to_bbs(ss); });
  for (const char* name : {"Alt-D", "Alt-D NumLock", "Up", "Down", "Up NumLock", "Down NumLock",
                           "Keypad Up", "Keypad Down", "F10"})
    t.arm(name, true);
  // There is no caller to chat with in a local session.
  t.arm("F7", !s.call.local);
  s.console.set_soft_key(8, "\x1b");
}

namespace {

// A local session has no one but the sysop to answer it: without the sysop's terminal it
// would wait for ever on a console nobody sees, so it ends at once and says why.
void require_sysop_console(Session& s) {
  if (s.console.has_sysop()) return;
  report_startup_problem(s, "LOCAL: a local session needs the sysop's terminal, and there is none (stdin and "
                            "stdout are not a terminal, or no terminal type could be opened on it); start "
                            "it from a terminal, or give it a node's configuration file to serve a caller");
  throw DoorError{err::kDeviceUnavailable, "no terminal for a local session", true};
}

// Every vote makes new files in the board's folder: one the door cannot write fails here,
// before the caller is shown any art, and the sysop is told which folder and why.
void require_writable_folder(Session& s) {
  try {
    board_files(s).check_writable();
  } catch (DoorError& e) {
    log_startup_problem(s, "board folder " + e.detail +
                                  ": the door cannot make new files there, so no vote could be recorded; give "
                                  "the user the door runs as write access to it");
    throw DoorError{e.number, ""};  // said above
  }
}

}  // namespace

void run_startup(Session& s, const std::string& raw_command_line) {
  CallFacts& call = s.learn_call();
  Console& c = s.console;
  c.clear();
  call.title = "Ballotrix";
  call.version = BALLOTRIX_VERSION;
  s.budget.shown_minutes = "30";
  // No time budget runs until the end time is computed below: a failure on the way
  // there must be reported and logged in full, not cut short as an expired session.
  s.budget.started = false;
  arm_time_checks(s);

  // The path keeps its own letters (Linux file names are case-sensitive); only the test
  // for LOCAL ignores case.
  std::size_t first = raw_command_line.find_first_not_of(' ');
  std::string path = first == std::string::npos ? std::string() : raw_command_line.substr(first);
  call.command_line = upper_ascii(path);

  if (call.command_line.empty()) {
    c.write("", true);
    c.write("Invalid comand line parameters.", true);
    call.local = true;
  }
  c.set_colour(13, 0);
  if (call.command_line == "LOCAL") {
    call.local = true;
    call.user_name = "SysOp";
    call.speed_text = "Local";
    call.drop_lines[4] = "999";
  }
  if (call.local) require_sysop_console(s);
  read_configuration(s, path);
  require_writable_folder(s);
  if (call.command_line != "LOCAL") interpret_drop_file(s);
  set_fixed_texts(s);
  arm_sysop_keys(s);

  const int minutes_line = call.command_line == "LOCAL" ? 5 : drop_minutes_line(call.drop_kind);
  s.budget.end_time = minutes_line == 0 ? 0 : now(s) + (numeric_value(call.drop_lines[minutes_line - 1]) - 1) * 60;
  s.budget.started = true;
}

}  // namespace bx
