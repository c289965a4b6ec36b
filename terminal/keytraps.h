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

// One pass of waiting: bring the sysop's screen up to date and block until the keyboard
// (or, with watch_line, the caller's line) may have input, at most timeout_ms. A loop
// that does not read the line this pass leaves watch_line off, or waiting bytes would
// wake it at once, pass after pass.
void wait_pass(Session& s, int timeout_ms = 100, bool watch_line = true);

}  // namespace bx
