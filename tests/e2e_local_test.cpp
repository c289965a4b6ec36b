// End to end: the built door run by the sysop alone (LOCAL) on the sysop's terminal, a
// private tmux pane, in a scratch copy of the demo board: the screens as the sysop sees
// them, the whole road through the booth, the files it leaves, the terminal it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kStep{10000};

// A first screen with CP437 art at a known place: blocks, shades, a double frame and
// two of the PC's glyphs for control bytes, which art shows as pictures.
const std::string kWelcome =
    "\x1b[2J\x1b[3;5H\x1b[1;31m\xDB\xDC\xDF\xB0\xB1\xB2\x1b[0;36m\xC9\xCD\xBB\x01\x03"
    "\x1b[0m Welcome to the booth\r\n";
const std::string kWelcomeSeen = "█▄▀░▒▓╔═╗☺♥ Welcome to the booth";

const std::string kScreenOne = "\x1b[2J\x1b[10;20H\x1b[1;32mSCREEN ONE \xDB\xDB\r\n";

TEST(EndToEndLocal, SysopWalksTheWholeBoothAndTheFilesFollow) {
  Board board;
  board.write("plx1.dat", kWelcome);
  const Catalogue before = read_catalogue(board);
  board.write(before.files[0], kScreenOne);
  const std::string voters_before = board.read("voters.dat");
  const std::string log_before = board.read("plx.log");
  const std::string bbs = board.bbs_name();

  TmuxDoor door(board, {"LOCAL"}, {}, /*record_terminal=*/true);
  ASSERT_TRUE(door.wait_for_text("Welcome to the booth", kStep)) << door.screen_text();
  EXPECT_EQ(cells(door.row(3), 5, 36), kWelcomeSeen) << door.screen_text();
  // In their colours: light red and cyan art, light grey text; blue on light grey status.
  const auto coloured = door.screen_with_colours();
  EXPECT_NE(coloured[2].find("\x1b[91m█▄▀░▒▓\x1b[36m╔═╗☺♥\x1b[37m Welcome to the booth"),
            std::string::npos)
      << printable(coloured[2]);
  EXPECT_EQ(coloured[23].rfind("\x1b[34m\x1b[47m SysOp", 0), 0u) << printable(coloured[23]);
  // The sysop's status rows: name, title, connection, minutes left, key legend.
  const std::string row24 = door.row(24);
  EXPECT_EQ(cells(row24, 1, 6), " SysOp");
  EXPECT_EQ(cells(row24, 33, 45), "Ballotrix 1.0");
  EXPECT_EQ(cells(row24, 60, 66), "(Local)");
  // 998 minutes of budget, less the seconds gone since the start.
  EXPECT_TRUE(cells(row24, 76, 80) == " 997 " || cells(row24, 76, 80) == " 998 ") << row24;
  const std::string row25 = door.row(25);
  EXPECT_EQ(cells(row25, 2, 20), "[Alt-D]=Drop to DOS");
  EXPECT_EQ(cells(row25, 24, 46), "[F10]=Return to WILDCAT");
  EXPECT_EQ(cells(row25, 49, 60), "[F7]=Chat On");
  EXPECT_EQ(cells(door.row(23), 1, 28), "Press [ENTER] to continue...");

  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_no_text("Welcome to the booth", kStep)) << door.screen_text();
  ASSERT_TRUE(door.wait_for_text("Press [ENTER]", kStep)) << door.screen_text();
  EXPECT_EQ(cells(door.row(7), 25, 24 + static_cast<int>(bbs.size())), bbs) << door.screen_text();

  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("Enter your selection", kStep)) << door.screen_text();
  auto rows = door.screen();
  EXPECT_EQ(cells(rows[5], 1, 58), "            ANSI Screen Description                  VOTES");
  for (int k = 1; k <= 10; ++k) {
    const std::string& row = rows[static_cast<std::size_t>(k + 5)];
    EXPECT_EQ(cells(row, 1, 10), (k < 10 ? "      " : "     ") + std::to_string(k) + ".] ");
    const std::string& description = before.descriptions[static_cast<std::size_t>(k - 1)];
    if (std::all_of(description.begin(), description.end(), [](char c) { return c > 0; })) {
      EXPECT_EQ(cells(row, 11, 50), description) << row;
    }
    EXPECT_EQ(cells(row, 56, 59), before.tally[static_cast<std::size_t>(k - 1)]) << row;
  }
  EXPECT_EQ(cells(rows[18], 1, 43), "  Enter your selection <<R/Q/V/1-10>> -->> ");
  EXPECT_EQ(cells(rows[19], 1, 31), "  Redraw/Quit/Vote/View 1 to 10");

  // View screen 1.
  door.send_text("1");
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("SCREEN ONE", kStep)) << door.screen_text();
  EXPECT_EQ(cells(door.row(10), 20, 32), "SCREEN ONE ██");
  EXPECT_EQ(cells(door.row(23), 1, 28), "Press [ENTER] to continue...");
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("Enter your selection", kStep)) << door.screen_text();

  // Vote for screen 3; the menu comes back with its new count.
  door.send_text("V");
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("Which screen was your favorite", kStep)) << door.screen_text();
  door.send_text("3");
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("Thank you for Voting!", kStep)) << door.screen_text();
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("Enter your selection", kStep)) << door.screen_text();
  const std::string voted = tally_field(tally_count(before.tally[2]) + 1);
  EXPECT_EQ(cells(door.row(9), 56, 59), voted) << door.screen_text();

  // A second vote is refused.
  door.send_text("v");
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("You have already voted", kStep)) << door.screen_text();
  EXPECT_EQ(cells(door.row(19), 1, 45), "  You have already voted for a ANSI screen!  ");
  door.send_keys({"Enter"});
  ASSERT_TRUE(door.wait_for_text("Enter your selection", kStep)) << door.screen_text();

  door.send_text("Q");
  door.send_keys({"Enter"});
  EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();

  // The terminal is handed back as the door found it, cursor shown, keypad mode off.
  EXPECT_FALSE(door.terminal_before().empty());
  EXPECT_EQ(door.terminal_after(), door.terminal_before());
  EXPECT_EQ(door.pane_format("#{cursor_flag}"), "1");
  EXPECT_EQ(door.pane_format("#{keypad_cursor_flag}#{keypad_flag}"), "00");

  std::string tally;
  for (int k = 0; k < 10; ++k)
    tally +=
        std::to_string(tally_count(before.tally[static_cast<std::size_t>(k)]) + (k == 2 ? 1 : 0)) +
        "\r\n";
  EXPECT_EQ(board.read("plx.vot"), tally);
  EXPECT_EQ(board.read("voters.dat"), voters_before + "SysOp\r\n");
  const std::string log = board.read("plx.log");
  ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0);
  const std::string added = log.substr(log_before.size());
  const std::string entry = "SysOp entered door at ##:##:## on ##-##-####\r\n";
  EXPECT_TRUE(matches(added.substr(0, entry.size()), entry)) << printable(added);
  EXPECT_EQ(added.substr(std::min(entry.size(), added.size())), "SysOp voted for screen #3\r\n");
}

}  // namespace
}  // namespace bx::e2e
