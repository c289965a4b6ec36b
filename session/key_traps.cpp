/*
 * Keeps the traps in a list searched in definition order: define and arm find them by name, match
 * by key.
 */
#include "session/key_traps.h"

namespace bx {

void KeyTraps::define(std::string name, std::uint8_t shift, std::uint8_t scan, int fkey, TrapHandler handler) {
  for (auto& t : traps_)
    if (t.name == name) {
      t.shift = shift;
      t.scan = scan;
      t.fkey = fkey;
      t.handler = std::move(handler);
      return;
    }
  traps_.push_back(KeyTrap{std::move(name), shift, scan, fkey, std::move(handler)});
}

void KeyTraps::arm(const std::string& name, bool on) {
  for (auto& t : traps_)
    if (t.name == name) t.armed = on;
}

// The pointer leads into the vector and holds only until define adds another trap.
KeyTrap* KeyTraps::match(const Key& key) {
  for (auto& t : traps_) {
    if (!t.armed) continue;
    // A nonzero fkey decides alone, without shift or scan.
    if (t.fkey != 0 ? key.fkey == t.fkey : (key.scan_code() == t.scan && key.shift == t.shift)) return &t;
  }
  return nullptr;
}

}  // namespace bx
