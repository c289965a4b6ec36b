#include "booth/screen_display.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "supervision/status_line.h"
#include "terminal/errors.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// What the status-line redraw sends the caller, from a twin session.
std::string status_bytes() {
  Rig r;
  r.make_remote();
  status_line_redraw(r.s);
  return r.take_sent();
}

TEST(ScreenDisplay, CallerGetsEachLineWithByte13Alone) {
  struct Case {
    const char* name;
    std::string file;
    std::string sent;
  } cases[] = {
      {"CR LF ends a line, no LF is sent", "\x1b[2JA\r\nB\r\n", "\x1b[2JA\rB\r"},
      {"a last line without a line end", "A\r\nB", "A\rB\r"},
      {"a lone LF stays, and a CR right after it", "A\n\rB\r\nC\r\n", "A\n\rB\rC\r"},
      {"byte 26 ends the file", "A\r\n\x1a SAUCE00 record\r\n", "A\r"},
      {"a line of 300 characters goes whole", std::string(300, 'x') + "\r\n", std::string(300, 'x') + "\r"},
      {"an empty file sends nothing", "", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("s.ans", c.file);
    Rig rig;
    rig.make_remote();
    screen_display(rig.s, "s.ans", true);
    EXPECT_EQ(rig.line.sent, status_bytes() + c.sent) << c.name;
  }
}

TEST(ScreenDisplay, WholeFileIsDrawnLocallyBeforeTheFirstLineGoesOut) {
  ScratchDir dir;
  dir.write("s.ans", "\x1b[5;1HFIRST\r\n\x1b[6;3H\x1b[1;32mLAST\x1a\x1b[7;1HSAUCE");
  Rig rig;
  rig.make_remote();
  std::string row6_at_first_line;
  rig.line.on_write = [&] {
    if (row6_at_first_line.empty() && rig.line.sent.ends_with("FIRST\r")) row6_at_first_line = rig.console.row_text(6);
  };
  screen_display(rig.s, "s.ans", false);
  EXPECT_EQ(row6_at_first_line.substr(0, 7), "  LAST ");
  EXPECT_EQ(rig.console.cell(6, 3).attr, 0x0A) << "bright green on black";
  EXPECT_EQ(rig.console.row_text(7).substr(0, 5), "     ") << "nothing after byte 26 is drawn";
  EXPECT_TRUE(rig.shell.commands.empty());
}

// The carrier is lost after the first line: with the per-line check the session ends
// before the second; without it every line still goes out.
TEST(ScreenDisplay, PerLineCarrierCheck) {
  for (bool check : {true, false}) {
    ScratchDir dir;
    dir.write("s.ans", "A\r\nB\r\nC\r\n");
    Rig rig;
    rig.make_remote();
    rig.line.on_write = [&] {
      if (rig.line.sent.ends_with("A\r")) rig.line.msr = 0x10;  // CTS without DCD
    };
    const bool ended = rig.ends([&] { screen_display(rig.s, "s.ans", check); });
    EXPECT_EQ(ended, check);
    EXPECT_EQ(rig.line.sent, status_bytes() + (check ? "A\r" : "A\rB\rC\r")) << check;
  }
}

TEST(ScreenDisplay, EachLineWaitsForClearToSend) {
  ScratchDir dir;
  dir.write("s.ans", "A\r\nB\r\n");
  Rig rig;
  rig.make_remote();
  rig.line.on_write = [&] {
    if (rig.line.sent.ends_with("A\r")) rig.line.msr = 0x80;  // carrier, no CTS
  };
  std::string sent_while_waiting;
  rig.waiter.on_wait = [&](long n) {
    if (n == 3) {
      sent_while_waiting = rig.line.sent;
      rig.line.msr = 0x90;
    }
  };
  screen_display(rig.s, "s.ans", true);
  EXPECT_EQ(sent_while_waiting, status_bytes() + "A\r");
  EXPECT_EQ(rig.line.sent, status_bytes() + "A\rB\r");
}

TEST(ScreenDisplay, LocalSessionSendsNothing) {
  ScratchDir dir;
  dir.write("s.ans", "\x1b[3;1HLOCAL ART\r\n");
  Rig rig;
  rig.s.local = true;
  screen_display(rig.s, "s.ans", true);
  EXPECT_EQ(rig.console.row_text(3).substr(0, 9), "LOCAL ART");
  EXPECT_EQ(rig.line.sent, "");
  EXPECT_TRUE(rig.line.events.empty());
}

// The name is only opened: shell characters in it are just characters, and a file that
// cannot be opened fails before anything is drawn or sent.
TEST(ScreenDisplay, FileNamesAreOnlyOpened) {
  struct Case {
    const char* name;
    bool exists;
    int number;
  } cases[] = {
      {"a; echo x > y $(z) `w`.ans", true, 0},
      {"missing.ans", false, err::kFileNotFound},
      {"", false, err::kBadName},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.exists) dir.write(c.name, "ART\r\n");
    Rig rig;
    rig.make_remote();
    const auto generation = rig.console.generation();
    int number = 0;
    try {
      screen_display(rig.s, c.name, true);
    } catch (const DoorError& e) {
      number = e.number;
    }
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_TRUE(rig.shell.commands.empty()) << c.name;
    EXPECT_FALSE(dir.exists("y")) << c.name;
    if (number != 0) {
      EXPECT_EQ(rig.console.generation(), generation) << c.name;
      EXPECT_EQ(rig.line.sent, "") << c.name;
    } else {
      EXPECT_EQ(rig.line.sent, status_bytes() + "ART\r") << c.name;
    }
  }
}

}  // namespace
}  // namespace bx
