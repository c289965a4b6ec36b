// The session: every per-call value of the door in one object, created by main (or a
// test) and passed by reference. Nothing else holds mutable state. It is a few values
// named for what they are, each changed in one place once start-up is over: the call's
// facts, the time budget, the line editor's state, the output's state, the devices.
#pragma once

#include <array>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "files/file_system.h"
#include "ground/services.h"
#include "session/key_traps.h"

namespace bx {

class FileSystem;
struct Session;

enum class DropKind { kNone, kFirst, kSecond, kDoor32 };

// Whether an output ends its line on both screens or leaves the cursor after it (a prompt).
enum class LineEnd { kNewLine, kStay };

// One output for both screens: the caller gets the prefix (a cursor position, a colour)
// first, then the text.
struct OutputItem {
  std::string text;
  LineEnd end = LineEnd::kNewLine;
  std::string prefix;
};

// What start-up learns about the call and never changes after.
struct CallFacts {
  std::string title = "Ballotrix";
  std::string version = BALLOTRIX_VERSION;
  std::string command_line;
  bool local = false;
  std::string bbs_name;
  std::string drop_path;
  std::string port_speed;
  double highest_screen = 0;
  std::array<std::string, 80> drop_lines{};  // drop-file line k is drop_lines[k - 1]
  DropKind drop_kind = DropKind::kNone;
  bool drop_ansi = false;  // the drop file says the caller's terminal has ANSI
  std::string user_name;
  std::string speed_text;
  std::string port_name;
  int mcr_address = 0;  // modem control register
  int msr_address = 0;  // modem status register
};

// The caller's time budget. Changed by supervision/time_budget.cpp and the chat, which
// stops the clock while it runs; start-up starts it.
struct TimeBudget {
  double end_time = 0;  // on the scale of session seconds (see now())
  double last_warned = 0;
  // Off while start-up runs: the end time exists only from its last step on, and a
  // failure before that is to be reported, not taken for an expired budget.
  bool started = true;
  // The minutes text the status line shows.
  std::string shown_minutes = "30";
  // Runs at the end of every dual output with what is left of the item it wrote (the
  // expiry check shows it again in red): the expiry and warning checks, which sit a layer
  // above the output (start-up sets them; until then, and in a session a test builds
  // without them, the output checks no time).
  std::function<void(Session&, const std::string& item)> checks;
};

// The line editor's state between and during answers. Changed by dialogue/line_editor.cpp
// alone (the chat restarts an answer through restart_answer()).
struct LineEditorState {
  std::string input_line;
  std::string pending_keys;
  // How many characters the echo of the last line read left standing (typed, echoed,
  // not erased), so that its field can be blanked exactly.
  std::size_t input_shown = 0;
  double deadline = 0;
  // The caller's last byte was CR: an LF or NUL right after it is the same Enter.
  bool caller_cr = false;
};

// What the output keeps between items. Changed by dialogue/ alone, but for the fixed
// texts, which start-up sets, and the fatal-error flag, which the handler raises.
struct OutputState {
  std::string esc;
  std::array<std::string, 16> colours{};  // colours[k], k = 1..15
  // The form feed that clears the caller's screen; the erase of one character on the
  // console and on the caller's line.
  std::string ff_text;
  std::string local_erase, remote_erase;
  // The fatal error handler is writing: no clear-to-send wait holds its messages up.
  bool in_error = false;
  // A wait for room on the caller's line is under way (a key handler may run inside it).
  bool waiting_for_room = false;
  // The last screen left the caller's terminal with blinking switched off (ESC [ ?35h,
  // which prepared iCE art keeps on while it is shown, since SyncTERM decides blinking
  // for the whole screen on every frame): the next screen or the way back to the BBS
  // switches it on again first.
  bool caller_blink_off = false;
  // The item the dual output is writing, while it writes it: a key handler that runs at
  // one of its check points (F10, F7, Alt-D) finds there what was on its way.
  OutputItem* item_in_flight = nullptr;
};

struct Session {
  explicit Session(Devices d) : dev(d), console(d.console), line(d.line) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Devices dev;
  Console& console;
  SerialLine& line;

  // What start-up learned about the call, read-only for every other step: start-up
  // alone (and a test playing its part) writes it, through learn_call().
 private:
  CallFacts facts_;

 public:
  const CallFacts& call = facts_;
  CallFacts& learn_call() { return facts_; }

  TimeBudget budget;
  LineEditorState editor;
  OutputState out;

  // Where the door is, for the fatal error handler's location number.
  int location = 0;

  // The activity log, open from the entry log line to the end of the session: the booth
  // opens it (open_activity_log), the ways out close it.
  LogFile* activity_log() const { return log_.get(); }
  void open_activity_log(std::unique_ptr<LogFile> log) { log_ = std::move(log); }
  void close_activity_log() { log_.reset(); }

  // Sysop keys and the keyboard keys that were not trapped.
  KeyTraps traps;
  std::deque<std::string> keyboard;

  // Set by SIGHUP / SIGTERM; the check points end the session when it is set.
  const volatile std::sig_atomic_t* hangup = nullptr;

  // The day the session started, so that time carries across midnight.
  long start_day = 0;
  bool clock_started = false;

  // The board's files (the door's working directory) as the vote store reaches them;
  // main wires the real ones, a test may wire a fake.
  FileSystem* files = nullptr;

 private:
  std::unique_ptr<LogFile> log_;
};

// The board's files the session reads and writes; 52 when none are wired.
FileSystem& board_files(Session& s);

// Seconds since midnight of the day the session started: past midnight the count goes
// on above 86,400, so deadlines and the time budget carry across it.
double now(Session& s);

// The same clock on the same scale with the hundredths kept, not rounded: what a wait
// needs to know how long until the reading of now() will have moved past a deadline.
double exact_now(Session& s);

// The location a failure inside an operation that every step shares (the dual output, the
// line editor, the continue prompt, a colour, the status line) reports, whichever step
// called it.
inline constexpr int kSharedLocation = 0;

// The place being executed, for the location number of a fatal error. Kept when the
// guarded step fails, so the handler in main still sees it after the unwinding.
class LocationGuard {
 public:
  LocationGuard(Session& s, int location);
  ~LocationGuard();
  LocationGuard(const LocationGuard&) = delete;
  LocationGuard& operator=(const LocationGuard&) = delete;

 private:
  Session& s_;
  int saved_;
  int exceptions_;
};

}  // namespace bx
