#include "startup/drop_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "files/small_file.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "ground/text.h"
#include "session/session.h"
#include "startup/reported.h"
#include "startup/serial_setup.h"

namespace bx {
namespace {

// A test of one drop-file line.
struct LineTest {
  enum class Op {
    kNever,
    kIs,           // the line is exactly the text
    kBeginsWith,   // the line begins with the text
    kEmulation,    // the numeric value is a whole 1 to 4 (DOOR32.SYS: ANSI, Avatar, RIP, max)
  };
  Op op = Op::kNever;
  int line = 0;
  const char* text = "";
};

// Which line holds what, for each layout the door reads. The reader below walks a row;
// adding a layout is adding a row.
struct DropLayout {
  DropKind kind = DropKind::kNone;
  int name_line = 0;     // the user name; 0: none is taken
  int alias_line = 0;    // taken when the name line is empty; 0: none
  int minutes_line = 0;  // the minutes left; 0: no time budget
  LineTest ansi[2] = {};  // the caller has ANSI when either holds
  LineTest local_login = {};
  // A layout that names a port: the line (whole, or its first port_chars characters),
  // the speed code and the data-format indicator (whole, or its first character).
  int port_line = 0;
  int port_chars = 0;
  int speed_code_line = 0;
  int data_line = 0;
  bool data_first_char = false;
  // A layout that hands the line over instead (DOOR32.SYS): the comm type, the handle,
  // and the line whose text is the caller's speed.
  int comm_type_line = 0;
  int handle_line = 0;
  int speed_text_line = 0;
};

using Op = LineTest::Op;

constexpr DropLayout kFirstLayout{.kind = DropKind::kFirst,
                                  .name_line = 1,
                                  .minutes_line = 5,
                                  .ansi = {{Op::kIs, 6, "COLOR"}, {}},
                                  .local_login = {Op::kIs, 28, "LOCAL"},
                                  .port_line = 29,
                                  .speed_code_line = 2,
                                  .data_line = 27,
                                  .data_first_char = true};
// Another ending reads the first layout's port, ANSI and local lines, but no name and no time.
constexpr DropLayout kNoKind = [] {
  DropLayout l = kFirstLayout;
  l.kind = DropKind::kNone;
  l.name_line = 0;
  l.minutes_line = 0;
  return l;
}();
// DOOR.SYS: line 39 "Y", or a graphics mode of "GR" on line 20 (boards that write "N" on
// line 39 for ANSI callers, and the 31-line form, which has no line 39).
constexpr DropLayout kSecondLayout{.kind = DropKind::kSecond,
                                   .name_line = 10,
                                   .minutes_line = 19,
                                   .ansi = {{Op::kIs, 39, "Y"}, {Op::kIs, 20, "GR"}},
                                   .local_login = {Op::kBeginsWith, 1, "COM0"},
                                   .port_line = 1,
                                   .port_chars = 4,
                                   .speed_code_line = 2,
                                   .data_line = 3};
// DOOR32.SYS: comm type, handle, speed, ..., real name (6), alias (7), ..., minutes (9),
// emulation (10). It names no port and no local login.
constexpr DropLayout kDoor32Layout{.kind = DropKind::kDoor32,
                                   .name_line = 6,
                                   .alias_line = 7,
                                   .minutes_line = 9,
                                   .ansi = {{Op::kEmulation, 10, ""}, {}},
                                   .comm_type_line = 1,
                                   .handle_line = 2,
                                   .speed_text_line = 3};

const DropLayout& layout_of(DropKind kind) {
  switch (kind) {
    case DropKind::kNone: return kNoKind;
    case DropKind::kFirst: return kFirstLayout;
    case DropKind::kSecond: return kSecondLayout;
    case DropKind::kDoor32: return kDoor32Layout;
  }
  return kNoKind;
}

const std::string& line_of(const Session& s, int k) {
  static const std::string kNone;
  return k >= 1 && k <= static_cast<int>(s.call.drop_lines.size()) ? s.call.drop_lines[static_cast<std::size_t>(k - 1)]
                                                              : kNone;
}

bool holds(const Session& s, const LineTest& t) {
  const std::string& line = line_of(s, t.line);
  switch (t.op) {
    case Op::kNever: return false;
    case Op::kIs: return line == t.text;
    case Op::kBeginsWith: return line.starts_with(t.text);
    case Op::kEmulation: {
      double v = numeric_value(line);
      return v >= 1 && v <= 4 && v == std::floor(v);
    }
  }
  return false;
}

// The file's own name, without the directories before it.
std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

DropKind kind_of_path(const std::string& path) {
  if (upper_ascii(base_name(path)) == "DOOR32.SYS") return DropKind::kDoor32;
  std::string ending = upper_ascii(path.size() >= 3 ? path.substr(path.size() - 3) : path);
  if (ending == "BBS") return DropKind::kFirst;
  if (ending == "SYS") return DropKind::kSecond;
  return DropKind::kNone;
}

// DOOR32.SYS: comm type 0, or a handle of 0 or less, is the caller on standard input
// and output; 1 a serial tty and 2 a socket, each an open descriptor the door inherited.
LineSource handed_over_line(const Session& s, const DropLayout& l) {
  const double comm = numeric_value(line_of(s, l.comm_type_line));
  const double handle = numeric_value(line_of(s, l.handle_line));
  if (comm == 0 || handle <= 0) return {LineSource::Kind::kStdio, -1};
  const bool whole = handle == std::floor(handle) && handle < 1 << 30;
  if ((comm == 1 || comm == 2) && whole)
    return {comm == 1 ? LineSource::Kind::kSerialTty : LineSource::Kind::kSocket, static_cast<int>(handle)};
  throw DoorError{err::kDeviceUnavailable, "comm type \"" + line_of(s, l.comm_type_line) +
                                               "\" with handle \"" + line_of(s, l.handle_line) +
                                               "\" is not a line the door can take"};
}

// The error line alone says only 68; the sysop setting up a board needs to know which
// handle was wrong and why, so that goes to plx.err first (control bytes taken out).
void report_handover_failure(Session& s, const std::string& detail) {
  log_startup_problem(s, "DOOR32.SYS: " + detail);
}

}  // namespace

int drop_minutes_line(DropKind kind) { return layout_of(kind).minutes_line; }

void interpret_drop_file(Session& s) {
  CallFacts& call = s.learn_call();
  // The table holds lines 1 to 80; a longer file is accepted and the rest ignored, since
  // no line past 39 means anything to the door.
  std::vector<std::string> lines = split_text_lines(reported(s, call.drop_path, "drop file named on line 4 of the configuration file",
                                                             [&] { return read_small_file(board_files(s), call.drop_path); }));
  call.drop_lines.fill(std::string());
  std::size_t n = std::min(lines.size(), call.drop_lines.size());
  std::move(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n), call.drop_lines.begin());

  call.drop_kind = kind_of_path(call.drop_path);
  const DropLayout& l = layout_of(call.drop_kind);
  // Control bytes are no part of a name: taken out here, the one place a name comes in,
  // they never reach the registry, the logs or the status line. A name line of nothing
  // but control bytes is as empty as a blank one, so the alias stands in for it.
  if (l.name_line != 0) call.user_name = without_control_bytes(line_of(s, l.name_line));
  if (call.user_name.empty() && l.alias_line != 0) call.user_name = without_control_bytes(line_of(s, l.alias_line));
  call.drop_ansi = holds(s, l.ansi[0]) || holds(s, l.ansi[1]);

  if (holds(s, l.local_login)) {
    call.local = true;
    call.speed_text = "Local";
    return;
  }
  if (l.comm_type_line != 0) {
    try {
      setup_handed_over_line(s, handed_over_line(s, l), without_control_bytes(line_of(s, l.speed_text_line)));
    } catch (DoorError& e) {
      report_handover_failure(s, e.detail);
      e.told = true;
      throw;
    }
    return;
  }
  std::string port = line_of(s, l.port_line);
  if (l.port_chars != 0) port = port.substr(0, static_cast<std::size_t>(l.port_chars));
  std::string data_format = line_of(s, l.data_line);
  if (l.data_first_char) data_format = data_format.substr(0, 1);
  setup_serial_line(s, port, numeric_value(line_of(s, l.speed_code_line)), data_format);
}

}  // namespace bx
