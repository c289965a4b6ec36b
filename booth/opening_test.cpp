/*
 * Runs the ANSI check and the whole opening on a faked session, then compares what was sent to the
 * caller or drawn on the sysop's console. Call fields and screen files are set up before the
 * opening starts. Neither full run returns normally: one leaves through the door exit, the other
 * is cut off by an exception from the wait hook.
 */
#include "booth/opening.h"

#include <gtest/gtest.h>

#include "session/session.h"
#include "supervision/status_line.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// What the drop file says is read with its layout (startup/drop_file_test.cpp); local
// mode skips the test.
TEST(Opening, AnsiCheckTakesTheDropFilesWord) {
  for (const char* command_line : {"LOCAL", "DOOR.CFG"})
    for (bool drop_ansi : {false, true}) {
      Rig rig;
      rig.s.learn_call().command_line = command_line;
      rig.s.learn_call().drop_ansi = drop_ansi;
      // LOCAL expects true even with drop_ansi false; std::string makes this compare text, not
      // pointers.
      EXPECT_EQ(caller_has_ansi(rig.s), drop_ansi || command_line == std::string("LOCAL")) << command_line;
    }
}

TEST(Opening, CallerWithoutAnsiIsTurnedAwayInPlainText) {
  ScratchDir dir;
  // The file exists so that a missing WELCOME later means the screen was skipped, not absent.
  dir.write("plx1.dat", "WELCOME\r\n");
  Rig rig;
  rig.make_remote();
  rig.s.learn_call().command_line = "DOOR.CFG";
  rig.s.learn_call().drop_kind = DropKind::kFirst;
  rig.s.learn_call().drop_ansi = false;
  ASSERT_TRUE(rig.ends([&] { opening(rig.s); }));

  // A second session supplies the status line's bytes, so the expected start need not spell them
  // out.
  Rig twin;
  twin.make_remote();
  status_line_redraw(twin.s);
  const std::string start = "\f\r\n" + twin.take_sent() +
                            "  You need color turned on or you must have ANSI on your computer\r\n"
                            "  to use this program ------\r\n";
  const std::string& sent = rig.line.sent;
  // Must stop here on a mismatch: substr below throws if sent is shorter than start.
  ASSERT_EQ(sent.substr(0, start.size()), start);
  const std::string rest = sent.substr(start.size());
  EXPECT_NE(rest.find("Closing the DOOR"), std::string::npos) << "the door exit's closing line";
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << "no escape sequence after the turning away";
  EXPECT_EQ(sent.find("WELCOME"), std::string::npos);
  EXPECT_FALSE(dir.exists("plx.log"));
}

// Locally the BBS name lands on row 7 from column 25 in yellow, over plx3.dat.
TEST(Opening, BbsNameOverTheSecondScreen) {
  ScratchDir dir;
  dir.write("plx1.dat", "");
  dir.write("plx3.dat", "\x1b[2J\x1b[7;1H" + std::string(40, '\xb0') + "\r\n");
  Rig rig;
  rig.s.learn_call().local = true;
  rig.s.learn_call().command_line = "LOCAL";
  rig.s.learn_call().bbs_name = "Night Owl BBS";
  rig.type_local("\r");
  struct Waiting {};
  // The one Enter is used up by the first prompt, so the second has to wait and ends the run here.
  rig.waiter.on_wait = [](long) { throw Waiting{}; };
  EXPECT_THROW(opening(rig.s), Waiting);  // at the second continue prompt
  const auto& con = rig.console;
  // 24 cells of art, 13 of name (columns 25 to 37) and 3 of art again make up the 40 drawn.
  EXPECT_EQ(con.row_text(7).substr(0, 40), std::string(24, '\xb0') + "Night Owl BBS" + std::string(3, '\xb0'));
  EXPECT_EQ(con.cell(7, 25).attr, 0x0E);
  EXPECT_EQ(con.row_text(23).substr(0, 28), "Press [ENTER] to continue...");
}

}  // namespace
}  // namespace bx
