// The sysop's key traps: keys mapped to handlers that run at the next check point, on
// the door's one thread, in the middle of whatever it was doing. The table only; the
// check point that runs them is in dialogue/checkpoint.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ground/services.h"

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

}  // namespace bx
