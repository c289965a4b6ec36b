// F7: the sysop's chat with the caller. Characters from either side are echoed on both
// screens, the caller's in light red and the sysop's in light blue, with a word wrap at
// column 72 that carries a short unfinished word to the next row.
#include <string>

#include "dialogue/checkpoint.h"
#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "dialogue/line_editor.h"
#include "session/session.h"
#include "supervision/sysop.h"

namespace bx {

namespace {

constexpr int kCallerColour = 12;
constexpr int kSysopColour = 9;
constexpr int kWrapColumn = 72;
// A word this long or longer is left split at the edge rather than carried over.
constexpr std::size_t kCarryLimit = 12;
// Seconds the interrupted answer gets after the chat, counted from its close.
constexpr double kAnswerSeconds = 240;

// A raw write to the caller; a local session has no caller (F7 is not armed there, but a
// stray call must still leave the serial line alone).
void to_caller(Session& s, const std::string& bytes) {
  if (!s.call.local) s.line.write(bytes, false);
}

// Echoes one key (one byte, or byte 0 and a scan code) on both sides in colour k and
// keeps the word being typed for the wrap.
void handle(Session& s, std::string& word, const std::string& c, int k) {
  if (c == "\b") {
    // The erase goes out wherever the cursor stands, even in column 1.
    s.console.write(s.out.local_erase, false);
    cts_wait(s);
    to_caller(s, s.out.remote_erase);
    if (!word.empty()) word.pop_back();
    return;
  }
  if (c == " ") word.clear();
  else word += c;

  say_colour(s, k, "");
  s.console.write(c, false);
  cts_wait(s);
  to_caller(s, c);
  cts_wait(s);
  if (c == "\r") {
    // The console's byte 13 has already started a new row; the caller needs the 10 too.
    to_caller(s, "\n");
    word.clear();
  }

  if (s.console.cursor_col() > kWrapColumn) {
    if (word.size() < kCarryLimit) {
      for (std::size_t i = 0; i < word.size(); ++i) {
        s.console.write(s.out.local_erase, false);
        to_caller(s, s.out.remote_erase);
      }
    } else {
      word.clear();
    }
    s.console.write("", true);
    s.console.write(word, false);
    to_caller(s, "\r\n" + word);
    word.clear();
  }
}

}  // namespace

void sysop_chat(Session& s) {
  // Whatever the chat interrupted (a screen being viewed, say), a failure in here is
  // one of a shared step.
  LocationGuard here(s, 0);
  std::string word;

  // The caller's clock stops for the chat: the time left now is what is left after it.
  const double saved_left = s.budget.end_time - now(s);
  // The chat may have opened in the middle of an output: its prefix goes out with the
  // first line end, and its text is written again at the end.
  const OutputItem interrupted = take_interrupted_item(s);

  dual_output(s, "", LineEnd::kNewLine, interrupted.prefix);
  say(s, "");
  say_colour(s, 10, "Sysop CHAT active...");
  say(s, "");
  s.console.set_colour(15, 0);
  s.console.write("Sysop, press F8 to exit.", true);
  say(s, "");
  s.console.set_colour(14, 0);
  s.console.show_cursor(true);
  carrier_check(s);

  for (;;) {
    // The caller goes first: while bytes keep arriving the keyboard waits (the colour
    // helper's check point still runs the sysop's trapped keys).
    std::optional<char> from_caller = s.call.local ? std::nullopt : read_caller_key(s);
    if (from_caller) {
      handle(s, word, std::string(1, *from_caller), kCallerColour);
      continue;
    }
    carrier_check(s);
    std::string key = read_local_key(s);
    if (key.empty()) {
      wait_pass(s);
      continue;
    }
    // Esc, or F8, whose soft string is the same byte 27.
    if (key[0] == '\x1b') break;
    handle(s, word, key, kSysopColour);
  }

  word.clear();
  s.budget.end_time = now(s) + saved_left;
  restart_answer(s, kAnswerSeconds);
  say(s, "");
  say_colour(s, 10, "Sysop CHAT Deactivated.  Press <ENTER> to continue...");
  say(s, "");
  say_colour(s, 14, "Press 'R' to redraw screen...");
  say(s, "");
  say(s, "");
  say(s, "");
  say(s, interrupted.text);
}

}  // namespace bx
