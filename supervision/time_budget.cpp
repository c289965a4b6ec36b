/*
 * Measures the caller's end time against the clock and acts on the result after outputs and on the
 * sysop's time keys. arm_time_checks installs the two checks in the session; the keys move only
 * the end time and leave the display to time_field_refresh.
 */
#include "supervision/time_budget.h"

#include <algorithm>
#include <cmath>

#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "ground/text.h"
#include "session/session.h"

namespace bx {

double minutes_left(Session& s) { return std::floor((s.budget.end_time - now(s)) / 60.0); }

std::string minutes_text(Session& s) { return number_text(minutes_left(s)); }

std::string minutes_field_text(Session& s) {
  constexpr double kWidest = 9999;
  return number_text(std::clamp(minutes_left(s), -kWidest, kWidest));
}

void expiry_check(Session& s, const std::string& item) {
  if (!s.budget.started || !(now(s) > s.budget.end_time)) return;
  restore_caller_blinking(s);
  say_colour(s, 12, item);
  s.console.write("Your time has expired!", true);
  if (!s.call.local) s.line.write("Your time has expired!", true);
  immediate_exit(s);
}

void warning_check(Session& s, const std::string& item) {
  if (!s.budget.started || !(now(s) > s.budget.end_time - 180)) return;
  double left = minutes_left(s);
  if (left == s.budget.last_warned) return;
  // No blank after "have": number_text puts one before a number that is not negative.
  std::string text = "** You have" + number_text(left) + " minutes remaining! **";
  s.console.write(text, true);
  // Stored before the item is repeated, so a check on that output finds this value already warned:
  // 179 seconds warn for 2, 121 stay silent, 119 warn for 1.
  s.budget.last_warned = left;
  cts_wait(s);
  if (!s.call.local) s.line.write(text + "\n", false);
  cts_wait(s);
  if (!s.call.local) s.line.write("\a", false);
  say(s, item);
}

void arm_time_checks(Session& s) {
  s.budget.checks = [](Session& ss, const std::string& item) {
    // Expiry goes first because a clock past the end time also meets the warning's condition.
    expiry_check(ss, item);
    warning_check(ss, item);
  };
}

void add_time(Session& s) {
  s.budget.end_time += 300;
  time_field_refresh(s);
}

void subtract_time(Session& s) {
  s.budget.end_time -= 300;
  time_field_refresh(s);
}

void time_field_refresh(Session& s) {
  if (minutes_field_text(s) == s.budget.shown_minutes) return;
  Console& c = s.console;
  int row = c.cursor_row(), col = c.cursor_col();
  c.set_view(1, 24);
  c.move_cursor(24, 76, false);
  c.set_colour(1, 15);
  // Blanks all five cells, since a shorter text such as " 95" after " 100" would leave a digit
  // behind.
  c.write("     ", false);
  c.move_cursor(24, 76, false);
  c.set_colour(1, 15);
  c.write(minutes_field_text(s), false);
  c.set_view(1, 23);
  c.move_cursor(row, col, true);
  s.budget.shown_minutes = minutes_field_text(s);
  c.set_colour(14, 0);
}

}  // namespace bx
