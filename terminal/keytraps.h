// Key traps: sysop keys mapped to handlers that run at the next check point, on the
// door's one thread, in the middle of whatever it was doing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "terminal/services.h"

namespace bx {

struct Session;

using TrapHandler = std::function<void(Session&)>;

struct KeyTrap {
  std::string name;       // for the sysop's legend and for tests
  std::uint8_t shift = 0; // shift-state byte the key must arrive with (unless fkey)
  std::uint8_t scan = 0;  // scan code (unless fkey)
  int fkey = 0;           // function key number; 0 for a shift/scan trap
  TrapHandler handler;
  bool armed = false;
  bool running = false;   // its handler is on the stack
  bool held = false;      // its own key came while it ran: run once more after it returns
};

class KeyTraps {
 public:
  // Defines (or redefines) a trap; it starts disarmed.
  void define(std::string name, std::uint8_t shift, std::uint8_t scan, int fkey, TrapHandler handler);
  void arm(const std::string& name, bool on);
  // The armed trap the key belongs to, or nullptr.
  KeyTrap* match(const Key& key);

 private:
  std::vector<KeyTrap> traps_;
};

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
