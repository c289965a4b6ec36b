#include "dialogue/line_editor.h"

#include "dialogue/checkpoint.h"
#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "session/session.h"

namespace bx {

std::optional<char> read_caller_key(Session& s) {
  while (s.line.bytes_waiting() > 0) {
    const std::uint8_t b = s.line.read_byte();
    const bool after_cr = s.editor.caller_cr;
    s.editor.caller_cr = b == '\r';
    if (after_cr && (b == '\n' || b == '\0')) continue;
    if (b == '\n') return '\r';
    if (b == 127) return '\b';
    return static_cast<char>(b);
  }
  return std::nullopt;
}

namespace {

// One key for this pass: the first pending key, else a local key, else a caller byte.
std::string next_key(Session& s) {
  if (!s.editor.pending_keys.empty()) {
    std::string k(1, s.editor.pending_keys.front());
    s.editor.pending_keys.erase(0, 1);
    return k;
  }
  carrier_check(s);
  // The pass began with its check point, which took in the keyboard.
  std::string k = take_kept_key(s);
  if (k.empty() && !s.call.local)
    if (std::optional<char> c = read_caller_key(s)) k = std::string(1, *c);
  return k;
}

// Takes the last echoed character off the console. One that was echoed into column 80
// of the row above before the field wrapped is erased there: the console's cursor-left
// stops at column 1.
void erase_on_console(Session& s) {
  Console& c = s.console;
  const int row = c.cursor_row();
  if (c.cursor_col() == 1 && row > 1) {
    c.move_cursor(row - 1, 80);
    c.write(" ", false);
    c.move_cursor(row - 1, 80);
    return;
  }
  c.write(s.out.local_erase, false);
}

}  // namespace

std::string line_editor(Session& s) {
  LocationGuard shared(s, kSharedLocation);
  dual_output(s, "", LineEnd::kStay);
  s.editor.input_line.clear();
  s.editor.input_shown = 0;
  s.editor.deadline = now(s) + kInputTimeoutMinutes * 60;
  for (;;) {
    checkpoint(s);
    if (now(s) > s.editor.deadline) timeout_exit(s);
    std::string key = next_key(s);
    if (key.empty()) {
      // The editor hands its own deadline to the wait: if the clock passed it since the
      // check above, the wait returns at once and the next pass acts on it.
      wait_pass(s, {.max_ms = ms_until_past(s, s.editor.deadline)});
      continue;
    }
    auto c = static_cast<unsigned char>(key[0]);
    if (c == 13) break;
    if (c == 8 || c == 7) {
      if (!s.editor.input_line.empty()) {
        s.editor.input_line.pop_back();
        --s.editor.input_shown;
        erase_on_console(s);
        if (!s.call.local) {
          cts_wait(s);
          s.line.write(s.out.remote_erase, false);
        }
      }
      continue;
    }
    if (c < 32) continue;
    s.console.write(key.substr(0, 1), false);
    ++s.editor.input_shown;
    if (!s.call.local) {
      cts_wait(s);
      s.line.write(key.substr(0, 1), false);
    }
    if (s.editor.input_line.size() < kMaxLine) {
      s.editor.input_line += key[0];
      carrier_check(s);
    }
  }
  say(s, "");
  std::size_t semi = s.editor.input_line.find(';');
  if (semi != std::string::npos) {
    s.editor.pending_keys += s.editor.input_line.substr(semi + 1);
    s.editor.input_line.resize(semi);
    for (char& ch : s.editor.pending_keys)
      if (ch == ';') ch = '\r';
    s.editor.pending_keys += '\r';
  }
  return s.editor.input_line;
}

void restart_answer(Session& s, double seconds) {
  s.editor.deadline = now(s) + seconds;
  s.editor.input_line.clear();
}

void continue_prompt(Session& s) {
  LocationGuard shared(s, kSharedLocation);
  say_colour(s, 15, "Press [");
  say_colour(s, 1, "ENTER");
  say_colour(s, 15, "] to continue...");
  line_editor(s);
}

void timeout_exit(Session& s) {
  restore_caller_blinking(s);
  say(s, "No input in " + std::to_string(kInputTimeoutMinutes) + " minutes!  Closing the door.");
  close_all(s);
  raise_dtr(s);
  end_program(s);
}

}  // namespace bx
