// Check points: where the sysop's key traps run, and the waiting pass built on them.
#pragma once

#include <string>

#include "session/key_traps.h"

namespace bx {

struct Session;

// A check point: reads every key waiting at the local keyboard, runs the handlers of
// trapped keys (a handler's own key pressed while it runs is held until it returns;
// other trapped keys may interrupt it) and keeps the other keys for the line editor.
// Ends the session through the carrier-drop exit when a hang-up signal came.
void checkpoint(Session& s);

// A check point, then the next kept keyboard key, if any: one byte, or 0 and the scan code.
std::string read_local_key(Session& s);

// The next kept keyboard key without a check point of its own (for a pass that has just
// made one), if any.
std::string take_kept_key(Session& s);

// One pass of waiting: send what the caller's line can take, bring the sysop's screen up
// to date and sleep until the keyboard (or, with watch_line, the caller's line) may have
// input, held-back output may go on, or the loop's own deadline comes: with max_ms >= 0
// the sleep is no longer than that (the answer's time-out, the vote lock's patience).
// The keyboard's own descriptor wakes for a lone Esc; the line sets a bound of its own
// (a real serial port's carrier is looked at a few times a second, a caller who takes no
// output is given up after a minute). Nothing else wakes it: the caller's time is looked
// at when the door writes, not while it waits. A loop that does not read the line this
// pass leaves watch_line off, or waiting bytes would wake it at once, pass after pass.
// event_fd, when not -1, ends the sleep too when it becomes readable (a lock let go).
struct PassLimits {
  int max_ms = -1;
  bool watch_line = true;
  int event_fd = -1;
};
void wait_pass(Session& s, const PassLimits& limits = {});

// Sends everything the caller's line holds back, waiting for room in full passes (check
// point, carrier, deadlines), so the sysop's keys work while a caller is not reading.
// Inside a key handler that interrupted such a wait it only sends what goes at once and
// keeps the rest: the handler (F10, say) must not wait on the caller who stopped reading.
void send_held_output(Session& s);

// Milliseconds from now until the session's reading of the clock (now(), whole seconds)
// will be past `at`, so that the pass that wakes then acts on it; 0 when it already is.
int ms_until_past(Session& s, double at);


}  // namespace bx
