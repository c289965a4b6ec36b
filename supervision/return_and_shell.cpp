// F10 sends the caller back to the BBS at once; Alt-D hands the sysop a shell and then
// carries on where the door was interrupted.
#include <algorithm>
#include <string>

#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "session/session.h"
#include "supervision/fatal_error.h"
#include "supervision/status_line.h"
#include "supervision/sysop.h"

namespace bx {

void return_to_bbs(Session& s) {
  LocationGuard here(s, 0);
  // When F10 came in the middle of an output, the first of these writes what was on its
  // way, with its prefix.
  dual_output(s, interrupted_item(s));
  restore_caller_blinking(s);
  say(s, "");
  say_colour(s, 12, "Sysop has requested that you return to ");
  say_colour(s, 14, s.call.bbs_name);
  say(s, "");
  say(s, "");
  say_colour(s, 15, kClosingBanner);
  say(s, "");
  close_all(s);
  // After the close, so that the register keeps whatever else the close left in it.
  raise_dtr(s);
  end_program(s);
}

namespace {

// Gives the sysop's terminal back to the door however the shell ends.
class ConsoleSuspended {
 public:
  explicit ConsoleSuspended(Console& c) : c_(c) { c_.suspend(); }
  ~ConsoleSuspended() { c_.resume(); }
  ConsoleSuspended(const ConsoleSuspended&) = delete;
  ConsoleSuspended& operator=(const ConsoleSuspended&) = delete;

 private:
  Console& c_;
};

}  // namespace

void drop_to_shell(Session& s) {
  LocationGuard here(s, 0);
  Console& c = s.console;
  // An output that Alt-D interrupted is not written again; its prefix goes out with the
  // first line end.
  dual_output(s, "", LineEnd::kNewLine, take_interrupted_item(s).prefix);
  say(s, "");
  say_colour(s, 14, "Sysop has dropped to DOS.  Please wait...");
  say(s, "");

  c.clear();
  // Centred for a title of up to 54 characters; a longer one starts in column 1.
  c.move_cursor(1, std::max(1, (54 - static_cast<int>(s.call.title.size())) / 2));
  c.set_colour(14, 1);
  c.write(" Type", false);
  c.set_colour(15, 1);
  c.write(" EXIT ", false);
  c.set_colour(14, 1);
  c.write("to return to " + s.call.title + " ", true);

  // Nothing runs meanwhile: no check point, no carrier watch, and the caller's bytes
  // wait in the line's buffer until the door reads again. The time keeps running.
  // The caller must read the message above before the door goes quiet.
  if (s.line.is_open()) s.line.flush();
  {
    ConsoleSuspended suspended(c);
    s.dev.shell.run("");
  }

  c.set_colour(14, 0);
  c.clear();
  status_line_redraw(s);
  carrier_check(s);
  say(s, "");
  say_colour(s, 14, "Sysop has returned from DOS, You may now resume...");
  say(s, "");
  say_colour(s, 14, "Press 'R' to redraw screen...");
  say(s, "");
  say(s, " ");
}

}  // namespace bx
