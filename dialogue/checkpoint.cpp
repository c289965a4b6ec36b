#include "dialogue/checkpoint.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "dialogue/exits.h"
#include "session/session.h"

namespace bx {

namespace {

constexpr int kPastDeadlineMs = 20;
// The longest sleep of a wait that has neither a descriptor nor a deadline to end it.
constexpr int kIdleLimitMs = 60'000;
// How long a wait for room leaves the sysop's screen unpainted.
constexpr std::chrono::milliseconds kQuietSend{20};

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
  return take_kept_key(s);
}

std::string take_kept_key(Session& s) {
  if (s.keyboard.empty()) return {};
  std::string k = std::move(s.keyboard.front());
  s.keyboard.pop_front();
  return k;
}

int ms_until_past(Session& s, double at) {
  // The reading is whole seconds, rounded from the hundredths: it is first past `at` at
  // half a second before the next whole second after it. Measured from the exact
  // reading, with a margin for a sleep that ends a hair early against the wall clock.
  const double past_at = std::floor(at) + 0.5;
  const double ms = std::ceil((past_at - exact_now(s)) * 1000.0) + kPastDeadlineMs;
  if (ms <= 0) return 0;
  return ms >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

namespace {

// Whether a wait brings the sysop's screen up to date first.
enum class Paint { kSysopScreen, kLeaveIt };

void wait_once(Session& s, const PassLimits& limits, Paint paint) {
  const int max_ms = limits.max_ms;
  const bool line = !s.call.local && s.line.is_open();
  if (line) {
    // Output that moved on is a pass's worth: the loop's checks come first, then the
    // next wait (a wait for room would otherwise sleep with nothing left to watch).
    const std::size_t held = s.line.unsent();
    s.line.flush();
    if (s.line.unsent() < held) return;
  }
  if (paint == Paint::kSysopScreen) s.console.present();
  WaitFor w;
  w.keyboard_fd = s.console.input_fd();
  w.line_fd = line && limits.watch_line ? s.line.input_fd() : -1;
  w.room_fd = line ? s.line.output_fd() : -1;
  w.event_fd = limits.event_fd;
  // The sleep ends only for what the loop acts on: its own deadline (max_ms), and what
  // the line must have looked at. The caller's time is not one of them: it is enforced
  // when the door next writes, so waking at the session's end or a warning would do
  // nothing, and an idle caller at a prompt wakes the door at the answer's time-out alone.
  int limit = max_ms;
  const int line_bound = line ? s.line.poll_interval_ms() : -1;
  if (line_bound >= 0 && (limit < 0 || line_bound < limit)) limit = line_bound;
  // With nothing at all to wake it the wait would never end.
  if (limit < 0 && w.keyboard_fd < 0 && w.line_fd < 0 && w.room_fd < 0 && w.event_fd < 0) limit = kIdleLimitMs;
  w.timeout_ms = limit;
  s.dev.waiter.wait(w);
}

}  // namespace

void wait_pass(Session& s, const PassLimits& limits) {
  wait_once(s, limits, Paint::kSysopScreen);
}

void send_held_output(Session& s) {
  if (s.call.local || !s.line.is_open() || s.line.flush()) return;
  if (s.out.waiting_for_room) return;
  s.out.waiting_for_room = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{s.out.waiting_for_room};
  // While the caller keeps taking the output, the sysop's screen is painted once it has
  // all gone, not in the middle of a screen; a caller who stops reading has it painted
  // after a moment.
  const auto start = std::chrono::steady_clock::now();
  while (!s.line.flush()) {
    checkpoint(s);
    carrier_check(s);
    // A key handler may have sent the rest itself.
    if (s.line.unsent() == 0) break;
    const bool quiet = std::chrono::steady_clock::now() - start < kQuietSend;
    wait_once(s, {.max_ms = quiet ? static_cast<int>(kQuietSend.count()) : -1, .watch_line = false},
              quiet ? Paint::kLeaveIt : Paint::kSysopScreen);
  }
}

}  // namespace bx
