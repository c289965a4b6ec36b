// The fatal error handler: the reason on both screens, one line in plx.err, the closing
// banner and the immediate exit.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace bx {

struct Session;

inline constexpr const char* kClosingBanner =
    "\xae Closing the QMZ DOOR and returning to BBS -- Please Wait \xaf";

// Never returns. A failure inside it ends the session at once (still raising DTR). When
// plx.err cannot be written its line goes to stderr instead, with the reason.
[[noreturn]] void fatal_error(Session& s, int number, int location);

// The door's error number for a failure that came as a standard exception rather than a
// DoorError: out of memory 7, out of string space 14, a system call's errno by the file
// table, anything else 5 (an invalid argument to an operation).
int error_number_of(const std::exception& e);

// "Ballotrix ERROR 53 at line 0 on 12-21-1994 at 14:05:33".
std::string error_log_line(Session& s, int number, int location);

// The sysop's terminal was there but could not be painted: says why on stderr and in
// plx.err ("Ballotrix console headless: TERM is not set; ... on 12-21-1994 at
// 14:05:33"), control bytes taken out. The session goes on. (Like every note below: when
// plx.err cannot be written, the dated line and the reason go to stderr instead.)
void report_headless_console(Session& s, const std::string& why);

// Words on plx.dev's line for the caller's port that the door does not know: one line in
// plx.err ("Ballotrix plx.dev:1: \"TELNET\" is not a word the door knows (telnet, raw,
// utf8) and is ignored on 12-21-1994 at 14:05:33"), control bytes taken out. The
// session goes on.
void report_unknown_device_words(Session& s, int line, const std::vector<std::string>& words);

// Something the sysop's console cannot show on this terminal, and what to change: one
// line on stderr and the same in plx.err with the date and time ("Ballotrix console: the
// terminal is 70 columns by 20 rows, ... on 12-21-1994 at 14:05:33"). The session goes
// on; a log that cannot be written is passed over.
void report_console_warning(Session& s, const std::string& what);

// The same warning once more on stderr, after the session, when the sysop's terminal is
// back to what it was and the line stays in view ("Ballotrix console: the terminal is 70
// columns by 20 rows, ... (said at the start of the session)").
void remind_console_warning(Session& s, const std::string& what);

// A reason the session cannot start, for the sysop: one line on stderr and the same in
// plx.err with the date and time ("Ballotrix LOCAL: ... on 12-21-1994 at 14:05:33"),
// control bytes taken out, before the fatal error handler's own line.
void report_startup_problem(Session& s, const std::string& what);

// The same line in plx.err alone (on stderr only when plx.err cannot be written): for a
// session whose caller may be on stderr too, as on a board that starts the door on the
// caller's connection.
void log_startup_problem(Session& s, const std::string& what);

// A start-up file the door cannot read, named with what it is for and what is wrong
// (as log_startup_problem: "Ballotrix "node1.cfg" (the configuration file named on the
// command line): not found (...) on 12-21-1994 at 14:05:33").
void report_file_problem(Session& s, const std::string& path, const std::string& role, int number);

// A board file the door was refused (error 70), named for the sysop with the user the
// door runs as and what to do: a dated line in plx.err before the fatal error handler's
// own ("Ballotrix error 70: open plx.vot: Permission denied for the user the door runs
// as (uid 61234): give that user read and write access ... on 12-21-1994 at 14:05:33"), and
// the same on stderr when stderr is neither the door's stdin nor its stdout (a
// service's journal), since the caller may be there.
void report_refused_file(Session& s, const std::string& what);

// A board file that failed in the middle of the session's work, named for the sysop in
// plx.err before the fatal error handler's own line, control bytes taken out ("Ballotrix
// the vote was not stored: plx.vot could not be flushed to the disk (Input/output
// error) on 12-21-1994 at 14:05:33").
void report_board_problem(Session& s, const std::string& what);

}  // namespace bx
