/*
 * Checks the two status rows cell by cell for names, speeds and minutes that just fit, or just
 * fail to fit, their fields. Each case fills the rows with leftovers, redraws once and compares
 * text, colours, cursor, view region and the bytes sent. The expected rows are built from columns
 * and texts alone, independently of the tab logic under test.
 */
#include "supervision/status_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;

// An 80-column row with each text placed at its column.
std::string row_of(const std::vector<std::pair<int, std::string>>& fields) {
  // Columns count from 1, string positions from 0. Each text replaces as many characters as it
  // has, so the row stays 80 long as long as no text passes column 80: " 1000" at 76 just fits.
  std::string row(80, ' ');
  for (const auto& [col, text] : fields) row.replace(col - 1, text.size(), text);
  return row;
}

TEST(StatusLine, BothRowsCellByCell) {
  const std::string title = "Ballotrix 1.0";
  // The title has 13 characters and is centred at (79 - 13) / 2 = 33. After 31 characters from
  // column 2 the cursor is at 33, so the title stays; after 32 it is at 34 and the title moves to
  // 35. The limit is 60 - 1 - 2 - 13 = 44.
  const std::string n31(31, 'a'), n32(32, 'b'), n44(44, 'c'), d44(44, 'd');
  struct Case {
    const char* name;
    bool remote;
    std::string user;
    std::string speed;
    int minutes;
    std::string row24;
  } cases[] = {
      {"a short name, local", false, "John Doe", "Local", 25,
       row_of({{2, "John Doe"}, {33, title}, {60, "(Local)"}, {76, " 25 "}})},
      {"a short name, remote with a speed", true, "Jane Roe", "2400", 25,
       row_of({{2, "Jane Roe"}, {33, title}, {60, "(2400)"}, {76, " 25 "}})},
      {"a name ending in column c - 1 is followed by the title at once", true, n31, "2400", 25,
       row_of({{2, n31}, {33, title}, {60, "(2400)"}, {76, " 25 "}})},
      {"a name ending in column c leaves one blank", true, n32, "2400", 25,
       row_of({{2, n32}, {35, title}, {60, "(2400)"}, {76, " 25 "}})},
      {"a 44-character name: the title ends in column 59", true, n44, "2400", 25,
       row_of({{2, n44}, {47, title}, {60, "(2400)"}, {76, " 25 "}})},
      {"a longer name is cut to 44 characters", true, d44 + std::string(16, 'd'), "2400", 25,
       row_of({{2, d44}, {47, title}, {60, "(2400)"}, {76, " 25 "}})},
      {"a three-digit minutes text fills columns 76 to 80", false, "Sysop", "Local", 100,
       row_of({{2, "Sysop"}, {33, title}, {60, "(Local)"}, {76, " 100 "}})},
      {"a four-digit minutes text loses its trailing blank", false, "Sysop", "Local", 1000,
       row_of({{2, "Sysop"}, {33, title}, {60, "(Local)"}, {76, " 1000"}})},
      {"32719 minutes, as some boards grant: the largest value that fits", true, "Sysop", "2400", 32718,
       row_of({{2, "Sysop"}, {33, title}, {60, "(2400)"}, {76, " 9999"}})},
      {"seconds sent for minutes", true, "Sysop", "2400", 5400 * 60,
       row_of({{2, "Sysop"}, {33, title}, {60, "(2400)"}, {76, " 9999"}})},
      {"a speed text too long for its field is cut", true, "Sysop", "115200 ARQ/V42bis", 25,
       row_of({{2, "Sysop"}, {33, title}, {60, "(115200 ARQ/V42)"}, {76, " 25 "}})},
  };
  const std::string row25 =
      row_of({{2, "[Alt-D]=Drop to DOS"}, {24, "[F10]=Return to WILDCAT"}, {49, "[F7]=Chat On"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.remote) rig.make_remote();
    else rig.s.learn_call().local = true;
    rig.s.learn_call().user_name = c.user;
    rig.s.learn_call().speed_text = c.speed;
    // The extra 30 seconds keep the rounding down away from a minute boundary: 25 * 60 + 30
    // seconds give 25.5, shown as 25.
    rig.s.budget.end_time = now(rig.s) + c.minutes * 60 + 30;
    ConsoleModel& con = rig.console;
    // Whatever stood on the bottom rows before; row 23 shows whether anything scrolled.
    for (int r : {24, 25}) {
      con.move_cursor(r, 1);
      // Fills column 80 as well, which the redraw's 79 blanks do not reach; a # left there would
      // show that its separate write was lost.
      con.write(std::string(80, '#'), false);
    }
    con.move_cursor(23, 1);
    con.write("marker", false);

    status_line_redraw(rig.s);

    EXPECT_EQ(con.row_text(24), c.row24);
    EXPECT_EQ(con.row_text(25), row25);
    // Colour 1 on 15 is stored as 0x71: the background keeps three bits, 15 & 7 = 7, and the blink
    // bit stays clear.
    for (int r : {24, 25})
      for (int col = 1; col <= 80; ++col) ASSERT_EQ(con.cell(r, col).attr, 0x71) << r << "," << col;
    EXPECT_EQ(con.row_text(23).substr(0, 7), "marker ");
    EXPECT_EQ(con.row_text(1).substr(0, 79), std::string(79, ' '));
    EXPECT_EQ(con.cell(1, 79).attr, 0x0E);
    EXPECT_EQ(con.view_top(), 1);
    EXPECT_EQ(con.view_bottom(), 23);
    EXPECT_EQ(con.cursor_row(), 2);
    EXPECT_EQ(con.cursor_col(), 1);
    EXPECT_FALSE(con.cursor_visible());
    EXPECT_EQ(con.attr(), 0x0E);
    // Kept without the trailing blank that row 24 shows, because time_field_refresh compares it
    // with freshly made text.
    EXPECT_EQ(rig.s.budget.shown_minutes, " " + std::to_string(std::min(c.minutes, 9999)));
    EXPECT_EQ(rig.s.out.item_in_flight, nullptr);
    EXPECT_EQ(rig.take_sent(), c.remote ? E("[1;33;40m") + std::string(79, ' ') + "\r\n" : "");
  }
}

}  // namespace
}  // namespace bx
