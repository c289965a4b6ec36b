#include "terminal/keytraps.h"

#include "session/session.h"
#include "terminal/exits.h"

namespace bx {

namespace {

// Runs a trap's handler, then once more if its key came meanwhile: like a PC key trap,
// presses during the handler are remembered as one event, not counted.
void run_trap(Session& s, KeyTrap& trap) {
  if (trap.running) {
    trap.held = true;
    return;
  }
  // The vector of traps is fixed once start-up has defined them, so the reference holds.
  trap.running = true;
  struct Reset {
    KeyTrap& t;
    ~Reset() { t.running = false; }
  } reset{trap};
  trap.handler(s);
  while (trap.held) {
    trap.held = false;
    trap.handler(s);
  }
}

}  // namespace

void checkpoint(Session& s) {
  if (s.hangup && *s.hangup) carrier_drop_exit(s);
  while (auto key = s.console.read_key()) {
    // Soft strings are already applied by the console, so F8 arrives as a plain byte 27.
    if (KeyTrap* trap = s.traps.match(*key)) run_trap(s, *trap);
    else s.keyboard.push_back(key->code);
  }
}

std::string read_local_key(Session& s) {
  checkpoint(s);
  if (s.keyboard.empty()) return {};
  std::string k = std::move(s.keyboard.front());
  s.keyboard.pop_front();
  return k;
}

void wait_pass(Session& s, int timeout_ms, bool watch_line) {
  if (s.line.is_open()) s.line.flush();
  s.console.present();
  int line_fd = (s.local || !watch_line || !s.line.is_open()) ? -1 : s.line.input_fd();
  s.dev.waiter.wait(s.console.input_fd(), line_fd, timeout_ms);
}

}  // namespace bx
