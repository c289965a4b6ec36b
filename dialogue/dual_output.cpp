#include "dialogue/dual_output.h"

#include <charconv>
#include <utility>

#include "dialogue/checkpoint.h"
#include "dialogue/exits.h"
#include "ground/errors.h"

namespace bx {

namespace {
constexpr const char* kSequences[16] = {
    "",          "[0;34;40m", "[0;32;40m", "[0;36;40m", "[0;31;40m", "[0;35;40m",
    "[0;33;40m", "[0;37;40m", "[1;30;40m", "[1;34;40m", "[1;32;40m", "[1;36;40m",
    "[1;31;40m", "[1;35;40m", "[1;33;40m", "[1;37;40m"};

// Makes an item the one in flight while it is written, and the one before it again after.
class InFlight {
 public:
  InFlight(Session& s, OutputItem& item) : s_(s), saved_(s.out.item_in_flight) { s.out.item_in_flight = &item; }
  ~InFlight() { s_.out.item_in_flight = saved_; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  Session& s_;
  OutputItem* saved_;
};

// The bytes are read after the clear-to-send wait: a key handler that ran in it may have
// taken the rest of the item.
void send(Session& s, const std::string& bytes, LineEnd end = LineEnd::kStay) {
  cts_wait(s);
  s.line.write(bytes, end == LineEnd::kNewLine);
}

// The prefix stays pending through its clear-to-send wait: a sysop key handled there
// (F10, say) writes the item that was on its way together with its position.
void send_prefix(Session& s, OutputItem& item) {
  cts_wait(s);
  s.line.write(item.prefix, false);
  item.prefix.clear();
}
}  // namespace

const char* colour_sequence(int k) { return (k >= 1 && k <= 15) ? kSequences[k] : ""; }

void dual_output(Session& s, std::string text, LineEnd end, std::string prefix) {
  dual_output(s, OutputItem{std::move(text), end, std::move(prefix)});
}

void dual_output(Session& s, OutputItem item) {
  LocationGuard shared(s, kSharedLocation);
  InFlight flight(s, item);
  checkpoint(s);
  // From here on a handler that writes the item again ends its line: its own words follow.
  const LineEnd end = std::exchange(item.end, LineEnd::kNewLine);
  if (end == LineEnd::kStay) {
    s.console.write(item.text, false);
    if (!s.call.local) {
      send_prefix(s, item);
      send(s, item.text);
      carrier_check(s);
    }
  } else {
    s.console.write(item.text, true);
    if (!s.call.local) {
      send_prefix(s, item);
      send(s, item.text, LineEnd::kNewLine);
      send(s, "\n");
      carrier_check(s);
    }
  }
  if (s.budget.checks) s.budget.checks(s, item.text);
}

OutputItem interrupted_item(const Session& s) {
  return s.out.item_in_flight ? *s.out.item_in_flight : OutputItem{};
}

OutputItem take_interrupted_item(Session& s) {
  if (!s.out.item_in_flight) return {};
  return std::exchange(*s.out.item_in_flight, OutputItem{});
}

void say_colour(Session& s, int k, std::string text) {
  LocationGuard shared(s, kSharedLocation);
  OutputItem item{std::move(text), LineEnd::kNewLine, {}};
  InFlight flight(s, item);
  checkpoint(s);
  s.console.set_colour(k, 0);
  item.prefix = (k >= 1 && k <= 15) ? s.out.colours[k] : std::string();
  s.console.write(item.text, false);
  carrier_check(s);
  if (!s.call.local) {
    send(s, item.prefix);
    send(s, item.text);
  }
}

void say(Session& s, std::string text) { dual_output(s, std::move(text)); }

void cts_wait(Session& s) {
  if (s.call.local || s.out.in_error) return;
  for (;;) {
    checkpoint(s);
    // What an earlier write left held back goes first once a gathered write's worth
    // waits (on a line with modem lines: anything), waiting in full passes for room.
    const std::size_t held = s.line.unsent();
    if (held > 0 && held >= s.line.gather_limit()) send_held_output(s);
    if (s.line.read_modem_status(s.call.msr_address) & 0x10) return;
    // A modem that has lost the caller may keep CTS down for good.
    carrier_check(s);
    // The wait has no deadline of its own: the line wakes it to look at CTS again, since
    // a tty wakes no poll() when CTS comes up.
    wait_pass(s, {.watch_line = false});
  }
}

void restore_caller_blinking(Session& s) {
  if (!s.out.caller_blink_off) return;
  s.out.caller_blink_off = false;
  if (!s.call.local) send(s, "\x1b[?35l");
}

std::string begin_caller_screen(Session& s, bool leaves_blinking_off) {
  const bool was_off = std::exchange(s.out.caller_blink_off, leaves_blinking_off);
  return was_off ? "\x1b[?35l" : "";
}

void colour_setup(Session& s) {
  s.out.esc.assign(1, '\x1b');
  for (int k = 1; k <= 15; ++k) {
    s.out.colours[k] = s.out.esc;
    s.out.colours[k] += kSequences[k];
  }
}

void no_ansi_switch(Session& s) {
  s.out.esc.clear();
  for (auto& c : s.out.colours) c.clear();
}

namespace {

// One or two digits, 1-99, then the byte that ends the number.
bool take_number(std::string_view& in, char end, int& n) {
  const char* first = in.data();
  const auto [ptr, ec] = std::from_chars(first, first + in.size(), n);
  const std::size_t digits = static_cast<std::size_t>(ptr - first);
  if (ec != std::errc{} || digits == 0 || digits > 2 || n < 1 || digits >= in.size() || in[digits] != end)
    return false;
  in.remove_prefix(digits + 1);
  return true;
}

}  // namespace

CursorCell cursor_cell(std::string_view literal) {
  CursorCell c;
  std::string_view rest = literal;
  if (rest.empty() || rest.front() != '[') throw DoorError{err::kInvalidArgument, "bad cursor position"};
  rest.remove_prefix(1);
  if (!take_number(rest, ';', c.row) || !take_number(rest, 'H', c.col) || !rest.empty())
    throw DoorError{err::kInvalidArgument, "bad cursor position"};
  return c;
}

void position(Session& s, std::string_view literal) {
  const CursorCell at = cursor_cell(literal);
  dual_output(s, "", LineEnd::kStay, s.out.esc + std::string(literal));
  s.console.move_cursor(at.row, at.col);
}

}  // namespace bx
