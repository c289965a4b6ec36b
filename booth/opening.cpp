#include "booth/opening.h"

#include "booth/screen_display.h"
#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "dialogue/line_editor.h"
#include "session/clock_text.h"
#include "session/session.h"
#include "supervision/status_line.h"

namespace bx {

bool caller_has_ansi(const Session& s) {
  return s.call.command_line == "LOCAL" || s.call.drop_ansi;
}

void park_and_continue(Session& s) {
  position(s, "[23;01H");
  continue_prompt(s);
}

void opening(Session& s) {
  say(s, s.out.ff_text);
  status_line_redraw(s);

  if (!caller_has_ansi(s)) {
    say(s, "  You need color turned on or you must have ANSI on your computer");
    say(s, "  to use this program ------");
    // From here on nothing sends an escape sequence, the door exit's closing line included.
    no_ansi_switch(s);
    door_exit(s);
  }

  screen_display(s, "plx1.dat", CarrierChecks::kNone);
  park_and_continue(s);

  screen_display(s, "plx3.dat", CarrierChecks::kNone);
  position(s, "[07;25H");
  say_colour(s, 14, s.call.bbs_name);
  say(s, "");
  park_and_continue(s);

  const ClockReading t = s.dev.clock.now();
  // The activity log is the sysop's record of visits, no part of a vote: its lines are
  // not forced to the disk, so the caller's menu never waits on it (a vote's own stores
  // are flushed where they are made).
  s.open_activity_log(board_files(s).open_log(kActivityLog, Sync::kNone));
  s.activity_log()->write_line(s.call.user_name + " entered door at " + clock_text(t) + " on " + date_text(t));
}

}  // namespace bx
