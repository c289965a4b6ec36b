#include "supervision/time_budget.h"

#include <gtest/gtest.h>

#include <vector>

#include "dialogue/dual_output.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;

std::string warning(const std::string& item, const char* minutes) {
  return item + "\r\n** You have " + minutes + " minutes remaining! **\n\a" + item + "\r\n";
}

// A session that writes steadily through its last minutes: one warning for each of 2, 1
// and 0 minutes left, each the warning line, a bell, then the item once more.
TEST(TimeBudget, WarningsInTheLastThreeMinutes) {
  Rig rig;
  rig.make_remote();
  const double end = now(rig.s) + 200;
  rig.s.budget.end_time = end;
  struct Step {
    double left;  // seconds before the end time
    const char* item;
    std::string sent;
  } steps[] = {
      {181, "A", "A\r\n"},
      {179, "B", warning("B", "2")},
      {121, "C", "C\r\n"},
      {119, "D", warning("D", "1")},
      {59, "E", warning("E", "0")},
      {0, "F", "F\r\n"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.item);
    rig.clock.advance(end - st.left - now(rig.s));
    say(rig.s, st.item);
    EXPECT_EQ(rig.take_sent(), st.sent);
  }
  const char* rows[] = {"A", "B", "** You have 2 minutes remaining! **", "B", "C", "D",
                        "** You have 1 minutes remaining! **", "D", "E", "** You have 0 minutes remaining! **",
                        "E", "F"};
  for (int r = 0; r < 12; ++r) {
    std::string want = rows[r];
    EXPECT_EQ(rig.console.row_text(r + 1), want + std::string(80 - want.size(), ' ')) << "row " << r + 1;
  }
}

// One output near or past the end time, in a fresh session.
TEST(TimeBudget, OneOutputNearTheEnd) {
  const std::string red = E("[1;31;40m");
  struct Case {
    const char* name;
    bool remote;
    double left;  // seconds before the end time
    double last_warned;
    bool stay;    // the item is a prompt, written without a line end
    std::string sent;
    bool ends;
    std::string console_row1;
  } cases[] = {
      {"first output in the last minute: no warning", true, 59, 0, false, "Item\r\n", false, "Item "},
      {"clock equal to the end time: not expired, warns for 0", true, 0, 1, false, warning("Item", "0"),
       false, "Item "},
      {"expiry shows a prompt again in light red, then the message with byte 13", true, -1, 0, true,
       "Item" + red + "Item" + "Your time has expired!\r", true, "ItemItemYour time has expired! "},
      {"expiry after a line", true, -1, 0, false, "Item\r\n" + red + "Item" + "Your time has expired!\r",
       true, "Item "},
      {"a local expiry shows on the console only", false, -1, 0, true, "", true,
       "ItemItemYour time has expired! "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.remote) rig.make_remote();
    else rig.s.learn_call().local = true;
    rig.s.budget.end_time = now(rig.s) + c.left;
    rig.s.budget.last_warned = c.last_warned;
    EXPECT_EQ(rig.ends([&] { dual_output(rig.s, "Item", c.stay ? LineEnd::kStay : LineEnd::kNewLine); }), c.ends);
    EXPECT_EQ(rig.take_sent(), c.sent);
    EXPECT_EQ(rig.console.row_text(1).substr(0, c.console_row1.size()), c.console_row1);
    if (c.ends) {
      // The immediate exit: the register as it stood, with DTR set, after the close.
      const std::vector<std::string> immediate = {"mcr-read", "close", "mcr-write 3"};
      EXPECT_EQ(rig.line.events, c.remote ? immediate : std::vector<std::string>());
      // The repeated item: after the prompt on row 1, or at the start of row 2.
      const Cell& again = c.stay ? rig.console.cell(1, 5) : rig.console.cell(2, 1);
      EXPECT_EQ(again.attr, 0x0C);
    }
  }
}

// The time keys move the end time by five minutes and redraw row 24, columns 76-80, only
// when the text changes.
TEST(TimeBudget, TimeKeysAndTheFieldRefresh) {
  struct Case {
    const char* name;
    double left;        // seconds before the end time
    const char* shown;  // what the field showed before
    std::vector<int> keys;  // +1 add, -1 subtract
    std::string field;      // columns 76-80 afterwards
  } cases[] = {
      {"add", 3600, " 60", {+1}, " 65  "},
      {"twice in the same second", 3600, " 60", {+1, +1}, " 70  "},
      {"subtract below zero", 120, " 2", {-1}, "-3   "},
      {"a field drawn five minutes ago is left alone", 3300, " 60", {+1}, "#####"},
      {"past four digits the field shows the largest value that fits", 32719.0 * 60, " 9999", {-1}, "#####"},
      {"down from far past four digits to four", 10003.0 * 60, " 9999", {-1, -1}, " 9993"},
      {"a deficit past four digits", -32719.0 * 60, "-9999", {+1}, "#####"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.make_remote();
    const double start_end = now(rig.s) + c.left;
    rig.s.budget.end_time = start_end;
    rig.s.budget.shown_minutes = c.shown;
    ConsoleModel& con = rig.console;
    con.set_view(1, 23);
    con.move_cursor(24, 76);
    con.set_colour(7, 0);
    con.write("#####", false);
    con.move_cursor(10, 7, false);
    con.set_colour(10, 0);
    for (int k : c.keys) (k > 0 ? add_time : subtract_time)(rig.s);
    double moved = 0;
    for (int k : c.keys) moved += 300 * k;
    EXPECT_EQ(rig.s.budget.end_time, start_end + moved);
    EXPECT_EQ(con.row_text(24).substr(75), c.field);
    EXPECT_EQ(con.cursor_row(), 10);
    EXPECT_EQ(con.cursor_col(), 7);
    EXPECT_EQ(con.view_top(), 1);
    EXPECT_EQ(con.view_bottom(), 23);
    EXPECT_EQ(rig.take_sent(), "");
    const bool redrawn = c.field != "#####";
    if (redrawn) {
      for (int col = 76; col <= 80; ++col) EXPECT_EQ(con.cell(24, col).attr, 0x71) << col;
      EXPECT_EQ(rig.s.budget.shown_minutes, c.field.substr(0, c.field.find(' ', 1)));
      EXPECT_TRUE(con.cursor_visible());
      EXPECT_EQ(con.attr(), 0x0E);
    } else {
      EXPECT_EQ(rig.s.budget.shown_minutes, c.shown);
      EXPECT_FALSE(con.cursor_visible());
      EXPECT_EQ(con.attr(), 0x0A);
    }
  }
}

TEST(TimeBudget, NegativeTimeEndsAtTheNextOutput) {
  Rig rig;
  rig.make_remote();
  rig.s.budget.end_time = now(rig.s) + 120;
  subtract_time(rig.s);
  EXPECT_EQ(minutes_text(rig.s), "-3");
  EXPECT_TRUE(rig.ends([&] { say(rig.s, "x"); }));
  EXPECT_EQ(rig.take_sent(), "x\r\n" + E("[1;31;40m") + "xYour time has expired!\r");
}

}  // namespace
}  // namespace bx
