#include "supervision/fatal_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <system_error>

#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "files/file_system.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "ground/text.h"
#include "session/clock_text.h"
#include "session/session.h"

namespace bx {

namespace {


// Tested in this order; at most one applies.
struct SpecificMessage {
  int number;
  const char* text;
};
constexpr SpecificMessage kSpecificMessages[] = {
    {err::kDeviceIO, "Comm Port I/O Error"},
    {err::kBadName, "Bad file name specified"},
    {err::kFileNotFound, "File not found"},
    {err::kPermission, "Permission denied"},
};

// A number in the error log: a blank (or the minus sign), the digits, a blank.
std::string printed_number(double v) {
  return (v < 0 ? "-" : " ") + plain_number(std::fabs(v)) + " ";
}

// The door is already on its way out: whatever still fails here is passed over, and the
// session ends with DTR raised if the line lets us raise it at all.
[[noreturn]] void last_resort(Session& s) {
  try {
    close_all(s);
  } catch (const DoorError&) {
  }
  try {
    raise_dtr(s);
  } catch (const DoorError&) {
  }
  end_program(s);
}

}  // namespace

int error_number_of(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return err::kOutOfMemory;
  if (dynamic_cast<const std::length_error*>(&e)) return err::kOutOfStringSpace;
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    const std::error_category& cat = se->code().category();
    if (cat == std::generic_category() || cat == std::system_category())
      return door_error_from_errno(se->code().value());
  }
  return err::kInvalidArgument;
}

std::string error_log_line(Session& s, int number, int location) {
  // One reading, so that the date and the time agree even at midnight.
  ClockReading r = s.dev.clock.now();
  return s.call.title + " ERROR" + printed_number(number) + "at line" + printed_number(location) + "on " +
         date_text(r) + " at " + clock_text(r);
}

namespace {

void write_stderr(const std::string& text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// Appends a line to plx.err, flushed. When plx.err cannot be written (a folder the door
// may not write, a full disk) the line goes to stderr, which boards keep in their own
// log, with the reason; nothing else is done about it, since the door carries on or is
// already on its way out. Returns whether plx.err took it.
bool log_line(Session& s, const std::string& line) {
  std::string why;
  try {
    board_files(s).append("plx.err", line + "\r\n");
    return true;
  } catch (const DoorError& e) {
    why = "error " + std::to_string(e.number) + ", " + e.detail;
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  }
  write_stderr(line + " (plx.err cannot be written: " + without_control_bytes(why) + ")\n");
  return false;
}

// A note for the sysop in plx.err, dated.
bool log_note(Session& s, const std::string& what) {
  ClockReading r = s.dev.clock.now();
  return log_line(s, what + " on " + date_text(r) + " at " + clock_text(r));
}

// The note, and the same line on stderr, for a sysop who started the door by hand.
void tell_sysop(Session& s, const std::string& what) {
  if (log_note(s, what)) write_stderr(what + "\n");
}

// Whether stderr leads somewhere else than the door's standard input and output, which
// may be the caller's line or the sysop's painted terminal: a service's journal, a
// board's log.
bool stderr_apart() {
  struct stat err {}, in {}, out {};
  if (::fstat(STDERR_FILENO, &err) != 0) return false;
  const auto same = [&](int fd, struct stat& st) {
    return ::fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino;
  };
  return !same(STDIN_FILENO, in) && !same(STDOUT_FILENO, out);
}

}  // namespace

void report_refused_file(Session& s, const std::string& what) {
  const std::string line = s.call.title + " error 70: " + without_control_bytes(what) +
                           " for the user the door runs as (uid " + std::to_string(::geteuid()) +
                           "): give that user read and write access to the file, as to the board's other files "
                           "(ls -ln shows their owners)";
  if (log_note(s, line) && stderr_apart()) write_stderr(line + "\n");
}

void report_headless_console(Session& s, const std::string& why) {
  tell_sysop(s, s.call.title + " console headless: " + without_control_bytes(why));
}

void report_console_warning(Session& s, const std::string& what) {
  tell_sysop(s, s.call.title + " console: " + without_control_bytes(what));
}

void remind_console_warning(Session& s, const std::string& what) {
  write_stderr(s.call.title + " console: " + without_control_bytes(what) + " (said at the start of the session)\n");
}

void report_startup_problem(Session& s, const std::string& what) {
  tell_sysop(s, s.call.title + " " + without_control_bytes(what));
}

void log_startup_problem(Session& s, const std::string& what) { log_note(s, s.call.title + " " + without_control_bytes(what)); }

void report_board_problem(Session& s, const std::string& what) {
  log_note(s, s.call.title + " " + without_control_bytes(what));
}

namespace {

// What is wrong with a start-up file, by the door's number for it, and what to do.
struct FileProblem {
  int number;
  const char* text;
};
constexpr FileProblem kFileProblems[] = {
    {err::kFileNotFound, "not found (the path is read as written, from the door's folder, and the case of letters counts)"},
    {err::kPathNotFound, "not found (a folder on its path is missing)"},
    {err::kPermission, "cannot be read (permission denied to the user the door runs as)"},
    {err::kAccess, "not a plain file (a folder, a FIFO, a device or a symbolic link: name the file itself)"},
    {err::kOutOfStringSpace, "too large (more than 64 KiB: not a file the board wrote for the door)"},
    {err::kPastEnd, "too short (fewer lines than the door reads)"},
    {err::kBadName, "not a usable file name (empty, or with a NUL byte in it)"},
};

}  // namespace

void report_file_problem(Session& s, const std::string& path, const std::string& role, int number) {
  std::string problem = "cannot be read (error " + std::to_string(number) + ")";
  for (const FileProblem& p : kFileProblems)
    if (p.number == number) problem = p.text;
  log_startup_problem(s, "\"" + path + "\" (the " + role + "): " + problem);
}

void report_unknown_device_words(Session& s, int line, const std::vector<std::string>& words) {
  std::string quoted;
  for (std::size_t i = 0; i < words.size(); ++i)
    quoted += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + ("\"" + without_control_bytes(words[i]) + "\"");
  log_note(s, s.call.title + " plx.dev:" + std::to_string(line) + ": " + quoted +
                  (words.size() == 1 ? " is not a word" : " are not words") +
                  " the door knows (telnet, raw, utf8, address) and " + (words.size() == 1 ? "is" : "are") + " ignored");
}

// A failure inside the handler never enters it again. One that comes from writing to the
// caller (a broken line) stops the writes to the caller but still leaves the log line,
// since a serial line error would otherwise never reach plx.err; any other goes on to
// the next step. A lost carrier or an expired budget still ends the session through its
// own exit at the first message.
void fatal_error(Session& s, int number, int location) {
  s.out.in_error = true;

  bool writes_failed = false;
  try {
    // The line is still up here, as on the other ways back to the board, so a screen's
    // blinking left off is switched on again before the last words.
    restore_caller_blinking(s);
    for (const auto& m : kSpecificMessages)
      if (m.number == number) {
        say(s, m.text);
        break;
      }
    say(s, "Crap!: Pgm failure in " + s.call.title);
    say(s, "Error " + number_text(number) + " in line " + number_text(location));
  } catch (const DoorError&) {
    writes_failed = true;
  } catch (const std::bad_alloc&) {
    writes_failed = true;
  }

  try {
    // Flushed to the disk: a failure is often followed by worse, and this line is the
    // sysop's one record of it (on stderr when plx.err cannot be written).
    log_line(s, error_log_line(s, number, location));
  } catch (const std::bad_alloc&) {
  }

  if (!writes_failed) {
    try {
      say(s, "");
      say_colour(s, 15, kClosingBanner);
      say(s, "");
    } catch (const DoorError&) {
    } catch (const std::bad_alloc&) {
    }
  }

  try {
    immediate_exit(s);
  } catch (const DoorError&) {
  }
  last_resort(s);
}

}  // namespace bx
