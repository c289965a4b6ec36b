/*
 * Runs the two-sided output against a Rig of fakes and compares the exact bytes sent to the caller
 * with the console's cells, colours and cursor. Each case builds a fresh Rig, so a colour, cursor
 * or modem status left by one cannot reach the next. The fake waiter's hook changes the modem
 * status in the middle of a wait, which is how the clear-to-send tests let a blocked write go on.
 */
#include "dialogue/dual_output.h"

#include <gtest/gtest.h>

#include <functional>

#include "supervision/fatal_error.h"
#include "supervision/sysop.h"
#include "support/error_of.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;

// What the caller receives for each way of writing, and what the console shows.
TEST(DualOutput, BytesToTheCallerAndTheConsole) {
  // Eighty letters fill console row 1 exactly, so the last five start row 2. A lambda in the table
  // captures this string by reference, so it has to outlive the table.
  const std::string long_text = std::string(80, 'a') + "bcdef";
  struct Case {
    const char* name;
    bool remote;
    std::function<void(Rig&)> act;
    std::string sent;
    std::function<void(Rig&)> check;
  } cases[] = {
      {"an empty text sends its prefix and the line end", true,
       [](Rig& r) { dual_output(r.s, "", LineEnd::kNewLine, E("[5;05H")); }, E("[5;05H") + "\r\n",
       [](Rig&) {}},
      {"staying on the line is for that output only", true,
       [](Rig& r) {
         dual_output(r.s, "A", LineEnd::kStay);
         say(r.s, "B");
         say(r.s, "C");
       },
       "AB\r\nC\r\n",
       [](Rig& r) {
         EXPECT_EQ(r.console.row_text(1).substr(0, 3), "AB ");
         EXPECT_EQ(r.console.row_text(2).substr(0, 2), "C ");
         EXPECT_EQ(r.console.cursor_row(), 3);
       }},
      {"a colour helper with an empty text sends its sequence alone", true,
       [](Rig& r) { say_colour(r.s, 12, ""); }, E("[1;31;40m"),
       [](Rig& r) { EXPECT_EQ(r.console.attr(), 0x0C); }},
      {"a colour helper after a position sends its own sequence, no line end", true,
       [](Rig& r) {
         position(r.s, "[23;01H");
         say_colour(r.s, 14, "Hi");
       },
       E("[23;01H") + E("[1;33;40m") + "Hi", [](Rig& r) { EXPECT_EQ(r.console.cell(23, 1).attr, 0x0E); }},
      {"after the no-ANSI switch the caller gets the bare text", true,
       [](Rig& r) {
         no_ansi_switch(r.s);
         // The switch empties only the caller's strings; say_colour still calls set_colour, so the
         // console shows attribute 9 while the line gets a bare x.
         say_colour(r.s, 9, "x");
         say(r.s, "y");
       },
       "xy\r\n", [](Rig& r) { EXPECT_EQ(r.console.cell(1, 1).attr, 0x09); }},
      {"a long text wraps on the console only", true, [&](Rig& r) { say(r.s, long_text); },
       long_text + "\r\n",
       [](Rig& r) {
         EXPECT_EQ(r.console.row_text(1), std::string(80, 'a'));
         EXPECT_EQ(r.console.row_text(2).substr(0, 6), "bcdef ");
         EXPECT_EQ(r.console.cursor_row(), 3);
       }},
      {"position sends ESC and the literal, then moves the console cursor", true,
       [](Rig& r) { position(r.s, "[07;25H"); }, E("[07;25H"),
       [](Rig& r) {
         EXPECT_EQ(r.console.cursor_row(), 7);
         EXPECT_EQ(r.console.cursor_col(), 25);
       }},
      {"a local session touches no line but still colours the console", false,
       [](Rig& r) {
         // With status reads recorded too, an empty event list also shows that cts_wait and
         // carrier_check returned before they touched the modem.
         r.line.record_msr_reads = true;
         say_colour(r.s, 12, "red");
         position(r.s, "[5;05H");
         say(r.s, "text");
       },
       "",
       [](Rig& r) {
         EXPECT_TRUE(r.line.events.empty());
         EXPECT_EQ(r.console.cell(1, 1).attr, 0x0C);
         EXPECT_EQ(r.console.row_text(5).substr(4, 4), "text");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.remote) rig.make_remote();
    else rig.s.learn_call().local = true;
    c.act(rig);
    EXPECT_EQ(rig.take_sent(), c.sent);
    // The pointer aims at an item local to the finished call, so it would dangle if InFlight did
    // not put the old value back.
    EXPECT_EQ(rig.s.out.item_in_flight, nullptr) << "nothing is left in flight";
    c.check(rig);
  }
}

// The console's cursor goes where the literal the caller gets says; anything but
// "[row;colH" is refused before a byte goes out.
TEST(DualOutput, PositionLiteralNamesTheCell) {
  struct Case {
    const char* literal;
    int row, col;  // 0: refused with 5
  } cases[] = {
      {"[19;46H", 19, 46}, {"[07;25H", 7, 25}, {"[5;05H", 5, 5}, {"[23;01H", 23, 1}, {"[25;80H", 25, 80},
      {"", 0, 0},          {"19;46H", 0, 0},   {"[19;46", 0, 0},  {"[19,46H", 0, 0},  {"[;46H", 0, 0},
      {"[19;H", 0, 0},     {"[100;1H", 0, 0},  {"[0;5H", 0, 0},   {"[19;46Hx", 0, 0}, {"[-1;5H", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    Rig rig;
    rig.make_remote();
    // Zero can mark a refusal because take_number accepts nothing below 1. "[-1;5H" gets as far as
    // that test: from_chars reads "-1", two characters pass the length limit, and n < 1 turns it
    // down.
    if (c.row == 0) {
      EXPECT_EQ(test::error_of([&] { position(rig.s, c.literal); }), err::kInvalidArgument);
      EXPECT_EQ(rig.take_sent(), "");
      continue;
    }
    position(rig.s, c.literal);
    EXPECT_EQ(rig.take_sent(), E(c.literal));
    EXPECT_EQ(rig.console.cursor_row(), c.row);
    EXPECT_EQ(rig.console.cursor_col(), c.col);
  }
}

// Writes wait for CTS, keeping the check points going; the fatal error handler's do not.
TEST(DualOutput, WaitsForClearToSendUnlessInError) {
  for (bool in_error : {false, true}) {
    SCOPED_TRACE(in_error ? "in error" : "normal");
    Rig rig;
    rig.make_remote();
    rig.s.out.in_error = in_error;
    rig.line.msr = 0x80;  // carrier, no CTS
    // Starts as a value no write here produces, so the check below also fails if the third wait
    // never comes.
    std::string sent_before_cts = "unset";
    rig.waiter.on_wait = [&](long n) {
      // Three reads find bit 0x10 down and each leads to a wait; the third wait sets 0x90, so the
      // fourth read lets cts_wait return. Bit 0x80 stays up throughout, or carrier_check would end
      // the session.
      if (n == 3) {
        sent_before_cts = rig.line.sent;
        rig.line.msr = 0x90;
      }
    };
    say(rig.s, "go");
    EXPECT_EQ(rig.take_sent(), "go\r\n");
    // Later sends of the same text find CTS up and add no waits; in error, cts_wait returns before
    // it reads the status.
    EXPECT_EQ(rig.waiter.waits, in_error ? 0 : 3);
    if (!in_error) {
      EXPECT_EQ(sent_before_cts, "");
    }
  }
}

// F10 handled while an item waits for clear-to-send before its cursor prefix: the item
// the farewell writes first goes out with that prefix, at its place on the caller's screen.
TEST(DualOutput, SysopKeyInTheClearToSendWaitKeepsThePrefixWithTheItem) {
  const std::string farewell = "\r\n" + E("[1;31;40m") + "Sysop has requested that you return to " +
                               E("[1;33;40m") + "Night Owl\r\n\r\n" + E("[1;37;40m") + kClosingBanner + "\r\n";
  // Both line ends expect the same bytes, since dual_output sets the item's end to kNewLine before
  // it writes anything.
  for (bool stay : {true, false}) {
    SCOPED_TRACE(stay ? "stay on line" : "with a line end");
    Rig rig;
    rig.make_remote();
    rig.s.learn_call().bbs_name = "Night Owl";
    rig.s.traps.define("F10", 0, 0, 10, [](Session& s) { return_to_bbs(s); });
    rig.s.traps.arm("F10", true);
    rig.line.msr = 0x80;  // carrier, no CTS yet
    // The key arrives during the first wait. The next pass of cts_wait makes its check point
    // before it reads the status, so the handler runs while the prefix is still pending, although
    // CTS is already up.
    rig.waiter.on_wait = [&](long) {
      rig.console.push_key(test::function_key(10));
      rig.line.msr = 0x90;
    };
    EXPECT_TRUE(rig.ends(
        [&] { dual_output(rig.s, "Choice? ", stay ? LineEnd::kStay : LineEnd::kNewLine, E("[19;46H")); }));
    EXPECT_EQ(rig.take_sent(), E("[19;46H") + "Choice? \r\n" + farewell);
  }
}

}  // namespace
}  // namespace bx
