#include "supervision/status_line.h"

#include <string>

#include "dialogue/dual_output.h"
#include "session/session.h"
#include "supervision/time_budget.h"

namespace bx {

namespace {

constexpr int kSpeedColumn = 60;
constexpr int kMinutesColumn = 76;

// The longest name that still lets the title end before the speed field: after a name
// of n characters the title starts at column n + 3, so it ends at n + 2 + its length.
std::size_t longest_name(const std::string& title) {
  const int room = kSpeedColumn - 1 - 2 - static_cast<int>(title.size());
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

}  // namespace

// Row 24 is laid out field after field with tabs. A field that would run into the next
// one (a name over 44 characters, a long speed text, a four-digit minutes text) is cut
// instead, so both rows stay whole and the line end after row 24 never scrolls the screen.
void status_line_redraw(Session& s) {
  LocationGuard shared(s, kSharedLocation);
  Console& c = s.console;
  c.set_view(1, 25);
  c.move_cursor(24, 1, false);
  c.set_colour(1, 15);
  c.write(std::string(79, ' '), false);
  s.budget.shown_minutes = minutes_field_text(s);

  const std::string title = s.call.title + " " + s.call.version;
  int title_col = (79 - static_cast<int>(title.size())) / 2;
  c.move_cursor(24, 2);
  c.write(s.call.user_name.substr(0, longest_name(title)), false);
  const int after_name = c.cursor_col();
  if (after_name > title_col) title_col = after_name + 1;
  c.tab_to(title_col);
  c.write(title, false);

  c.tab_to(kSpeedColumn);
  const std::size_t speed_room = kMinutesColumn - kSpeedColumn - 2;
  c.write("(" + s.call.speed_text.substr(0, speed_room) + ")", false);

  // The trailing blank of a four-digit minutes text would land in column 81.
  c.tab_to(kMinutesColumn);
  const std::string minutes_field = (s.budget.shown_minutes + " ").substr(0, 80 - kMinutesColumn + 1);
  c.write(minutes_field, true);

  c.move_cursor(25, 1);
  c.set_colour(1, 15);
  c.write(std::string(79, ' '), false);
  c.move_cursor(25, 2);
  c.write("[Alt-D]=Drop to DOS", false);
  c.move_cursor(25, 24);
  c.write("[F10]=Return to WILDCAT", false);
  c.move_cursor(25, 49);
  c.write("[F7]=Chat On", false);
  c.move_cursor(25, 63);
  c.write(std::string(18, ' '), false);
  if (kMinutesColumn + minutes_field.size() <= 80) {
    c.move_cursor(24, 80);
    c.write(" ", false);
  }
  c.set_view(1, 23);

  // 79 blanks clear row 1 on both sides, in yellow.
  say_colour(s, 14, std::string(79, ' '));
  say(s, "");
}

}  // namespace bx
