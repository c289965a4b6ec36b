#include "dialogue/dual_output.h"

#include "dialogue/checkpoint.h"
#include "dialogue/exits.h"
#include "session/session.h"

namespace bx {

namespace {
constexpr const char* kSequences[16] = {
    "",          "[0;34;40m", "[0;32;40m", "[0;36;40m", "[0;31;40m", "[0;35;40m",
    "[0;33;40m", "[0;37;40m", "[1;30;40m", "[1;34;40m", "[1;32;40m", "[1;36;40m",
    "[1;31;40m", "[1;35;40m", "[1;33;40m", "[1;37;40m"};

void send(Session& s, const std::string& bytes, bool line_end) {
  cts_wait(s);
  s.line.write(bytes, line_end);
}

// The prefix stays pending through its clear-to-send wait: a sysop key handled there
// (F10, say) writes the item that was on its way together with its position.
void send_prefix(Session& s) {
  cts_wait(s);
  s.line.write(s.remote_prefix, false);
  s.remote_prefix.clear();
}
}  // namespace

const char* colour_sequence(int k) { return (k >= 1 && k <= 15) ? kSequences[k] : ""; }

void dual_output(Session& s) {
  LocationGuard shared(s, kSharedLocation);
  checkpoint(s);
  if (s.stay_on_line) {
    s.stay_on_line = false;
    s.console.write(s.output_text, false);
    if (!s.local) {
      send_prefix(s);
      send(s, s.output_text, false);
      carrier_check(s);
    }
  } else {
    s.console.write(s.output_text, true);
    if (!s.local) {
      send_prefix(s);
      send(s, s.output_text, true);
      send(s, "\n", false);
      carrier_check(s);
    }
  }
  if (s.time_checks) s.time_checks(s);
  s.output_text.clear();
  s.stay_on_line = false;
}

void colour(Session& s, int k) {
  LocationGuard shared(s, kSharedLocation);
  checkpoint(s);
  s.console.set_colour(k, 0);
  s.remote_prefix = (k >= 1 && k <= 15) ? s.colours[k] : std::string();
  s.console.write(s.output_text, false);
  carrier_check(s);
  if (!s.local) {
    send(s, s.remote_prefix, false);
    send(s, s.output_text, false);
  }
  s.output_text.clear();
  s.remote_prefix.clear();
}

void cts_wait(Session& s) {
  if (s.local || s.in_error) return;
  for (;;) {
    checkpoint(s);
    // What an earlier write left held back goes first once a gathered write's worth
    // waits (on a line with modem lines: anything), waiting in full passes for room.
    const std::size_t held = s.line.unsent();
    if (held > 0 && held >= s.line.gather_limit()) send_held_output(s);
    if (s.line.read_modem_status(s.msr_address) & 0x10) return;
    wait_pass(s, 50, false);
  }
}

void restore_caller_blinking(Session& s) {
  if (!s.caller_blink_off) return;
  s.caller_blink_off = false;
  if (!s.local) send(s, "\x1b[?35l", false);
}

void colour_setup(Session& s) {
  s.esc.assign(1, '\x1b');
  for (int k = 1; k <= 15; ++k) {
    s.colours[k] = s.esc;
    s.colours[k] += kSequences[k];
  }
}

void no_ansi_switch(Session& s) {
  s.esc.clear();
  for (auto& c : s.colours) c.clear();
}

void say(Session& s, std::string text) {
  s.output_text = std::move(text);
  dual_output(s);
}

void say_colour(Session& s, int k, std::string text) {
  s.output_text = std::move(text);
  colour(s, k);
}

void position(Session& s, const std::string& literal, int row, int col) {
  s.remote_prefix = s.esc + literal;
  s.stay_on_line = true;
  s.output_text.clear();
  dual_output(s);
  s.console.move_cursor(row, col);
}

}  // namespace bx
