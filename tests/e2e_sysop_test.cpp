// End to end: the sysop's keys on the console (a private tmux pane) while a remote caller
// sits at the menu, the caller played on a pty that plx.dev names as COM1. The caller's
// bytes are asserted exactly; the console is read back from the pane.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/caller_expect.h"
#include "support/door_process.h"
#include "support/sauce_record.h"

namespace bx::e2e {
namespace {

// A caller at the menu's answer field, the sysop at the console.
class SysopAtTheConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.setup_remote(caller_.slave_path());
    door_.emplace(board_, std::vector<std::string>{kNodeConfig},
                  std::vector<std::string>{"SHELL=/bin/sh", "PS1=$ "});
    caller_.read_until(continue_prompt_bytes(), kStep);
    caller_.send("\r");
    caller_.read_until(continue_prompt_bytes(), kStep);
    caller_.send("\r");
    ASSERT_TRUE(receives(caller_, "\r\n" + menu_bytes(board_, read_catalogue(board_).tally)));
    ASSERT_TRUE(door_->wait_for_text("Enter your selection", kStep)) << door_->screen_text();
  }

  TmuxDoor& sysop() { return *door_; }

  // The minutes-left field, row 24 columns 76 to 80.
  int minutes_shown() { return std::atoi(cells(sysop().row(24), 76, 80).c_str()); }

  Board board_;
  Caller caller_;
  std::optional<TmuxDoor> door_;
};

TEST_F(SysopAtTheConsole, ChatCarriesBothSidesAndF8EndsIt) {
  sysop().send_keys({"F7"});
  ASSERT_TRUE(receives(caller_, "\r\n\r\n" + colour(10) + "Sysop CHAT active...\r\n\r\n"));
  ASSERT_TRUE(sysop().wait_for_text("Sysop, press F8 to exit.", kStep)) << sysop().screen_text();

  // The caller's characters come back to the caller in light red and show on the console.
  caller_.send("hi there");
  std::string echo;
  for (char c : std::string("hi there")) echo += colour(12) + c;
  ASSERT_TRUE(receives(caller_, echo));
  EXPECT_TRUE(sysop().wait_for_text("hi there", kStep)) << sysop().screen_text();
  // The sysop's reach the caller in light blue.
  sysop().send_text("ok");
  ASSERT_TRUE(receives(caller_, colour(9) + "o" + colour(9) + "k"));
  EXPECT_TRUE(sysop().wait_for_text("hi thereok", kStep)) << sysop().screen_text();

  sysop().send_keys({"F8"});
  ASSERT_TRUE(receives(caller_, "\r\n" + colour(10) +
                                    "Sysop CHAT Deactivated.  Press <ENTER> to continue...\r\n" +
                                    colour(14) + "Press 'R' to redraw screen...\r\n\r\n\r\n\r\n"));
  // The menu's answer carries on, empty: Enter is an answer the menu ignores.
  caller_.send("\r");
  ASSERT_TRUE(receives(caller_, "\r\n" + blank_answer_field() + answer_field()));
  EXPECT_FALSE(sysop().dead());
}

TEST_F(SysopAtTheConsole, UpAndDownMoveTheMinutesLeftOnTheConsoleOnly) {
  const int before = minutes_shown();
  ASSERT_GT(before, 50) << sysop().row(24);
  sysop().send_keys({"Up"});
  // A minute of the budget may pass meanwhile, so the field may show one less.
  auto moved_to = [&](int want) {
    return sysop().wait_until(
        [&](const std::vector<std::string>& rows) {
          const int m = std::atoi(cells(rows[23], 76, 80).c_str());
          return m == want || m == want - 1;
        },
        kStep);
  };
  EXPECT_TRUE(moved_to(before + 5)) << sysop().row(24);
  const int up = minutes_shown();
  sysop().send_keys({"Down"});
  sysop().send_keys({"Down"});
  EXPECT_TRUE(moved_to(up - 10)) << sysop().row(24);
  // The next key's echo is the first thing the caller gets: the time keys wrote to the
  // console only.
  caller_.send("z");
  EXPECT_EQ(printable(caller_.read_until("z", kStep)), "z") << "the time keys write to the console only";
}

TEST_F(SysopAtTheConsole, AltDRunsAShellAndTheSessionResumesAfterExit) {
  sysop().send_keys({"M-d"});
  ASSERT_TRUE(
      receives(caller_, "\r\n\r\n" + colour(14) + "Sysop has dropped to DOS.  Please wait...\r\n"));
  ASSERT_TRUE(sysop().wait_for_text("Type EXIT to return to Ballotrix", kStep))
      << sysop().screen_text();
  sysop().send_text("echo shell-$((6*7))");
  sysop().send_keys({"Enter"});
  ASSERT_TRUE(sysop().wait_for_text("shell-42", kStep)) << sysop().screen_text();
  // The caller types meanwhile; the door reads it only once it runs again (the return's
  // bytes below come first, exactly).
  caller_.send("7");

  sysop().send_text("exit");
  sysop().send_keys({"Enter"});
  ASSERT_TRUE(receives(caller_, status_line_bytes() + "\r\n" + colour(14) +
                                    "Sysop has returned from DOS, You may now resume...\r\n" +
                                    colour(14) + "Press 'R' to redraw screen...\r\n \r\n7"));
  // The console is the door's again: the shell's lines gone, the status rows back.
  EXPECT_TRUE(sysop().wait_for_no_text("shell-42", kStep)) << sysop().screen_text();
  EXPECT_TRUE(sysop().wait_for_text("Sysop has returned from DOS", kStep)) << sysop().screen_text();
  EXPECT_EQ(cells(sysop().row(25), 2, 20), "[Alt-D]=Drop to DOS") << sysop().screen_text();
  EXPECT_EQ(cells(sysop().row(24), 60, 65), "(9600)") << sysop().screen_text();
  EXPECT_FALSE(sysop().dead());
}

// A refused vote answer is blanked on the console as it is for the caller: after 11 the
// caller's 2 reads 2 at the answer field, not 21, and the vote goes to screen 2.
TEST_F(SysopAtTheConsole, ARefusedVoteAnswerIsBlankedOnBothSides) {
  caller_.send("V\r");
  ASSERT_TRUE(receives(caller_, "V\r\n" + blank_answer_field() + vote_check() + vote_question()));
  caller_.send("11\r");
  ASSERT_TRUE(receives(caller_, "11\r\n" + answer_field() + "  " + vote_question()));
  caller_.send("2");
  ASSERT_TRUE(receives(caller_, "2"));
  const std::string question = "  Which screen was your favorite --------    ";
  EXPECT_TRUE(sysop().wait_until(
      [&](const std::vector<std::string>& rows) { return cells(rows[18], 1, 50) == question + "2    "; }, kStep))
      << sysop().screen_text();
  const std::string log_before = board_.read("plx.log");
  caller_.send("\r");
  ASSERT_TRUE(receives(caller_, "\r\n" + vote_told("  Thank you for Voting!" + std::string(33, ' '))));
  EXPECT_EQ(board_.read("plx.log"), log_before + "Ada Lovelace voted for screen #2\r\n");
}

// A menu answer longer than the field's eight cells is blanked where its echo went, on
// the console as for the caller: after 123456789012, refused, the caller's 2 stands alone
// at the answer field, with no "9012" after it (the menu's art begins at column 60).
TEST_F(SysopAtTheConsole, ALongMenuAnswerIsBlankedOnBothSides) {
  caller_.send("123456789012\r");
  const std::string blanks = answer_field() + std::string(12, ' ');
  ASSERT_TRUE(receives(caller_, "123456789012\r\n" + blanks + blanks + answer_field()));
  caller_.send("2");
  ASSERT_TRUE(receives(caller_, "2"));
  const std::string prompt = "  Enter your selection <<R/Q/V/1-10>> -->> ";
  EXPECT_TRUE(sysop().wait_until(
      [&](const std::vector<std::string>& rows) { return cells(rows[18], 1, 57) == prompt + "  2" + std::string(11, ' '); },
      kStep))
      << sysop().screen_text();
}

TEST_F(SysopAtTheConsole, F10SendsTheCallerBackWithTheFarewell) {
  sysop().send_keys({"F10"});
  const std::string want = "\r\n\r\n" + colour(12) + "Sysop has requested that you return to " +
                           colour(14) + kNodeBbs + "\r\n\r\n" + colour(15) +
                           "\xAE Closing the QMZ DOOR and returning to BBS -- Please Wait \xAF\r\n";
  EXPECT_TRUE(receives_to_end(caller_, want));
  EXPECT_EQ(sysop().wait_exit(kStep), 0);
}

// Whether the bytes hold a control byte other than the CR LF that ends each line.
bool has_control_bytes(std::string bytes) {
  for (std::size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.erase(at, 2);
  for (unsigned char c : bytes)
    if (c < 32 || c == 127) return true;
  return false;
}

// A drop-file name full of control bytes (terminal title and paste-buffer sequences, a
// form feed, line moves) and an answer with a DEL in it: the status line stays whole on
// rows 24 and 25, and the registry and the log get the name without them.
TEST(SysopConsole, ControlBytesOfANameReachNoFileAndNoStatusRow) {
  Board board;
  Caller caller;
  DoorSys d;
  d.user = "Eve\x1b]0;pwned\x07\x0c\x0b\x1e\x1b]52;c;ZXZpbA==\x07 Mall\x82ry\x7f";
  const std::string clean = "Eve]0;pwned]52;c;ZXZpbA== Mall\x82ry";
  board.setup_remote(caller.slave_path(), d);
  const std::string voters_before = board.read("voters.dat");
  const std::string log_before = board.read("plx.log");
  TmuxDoor door(board, {kNodeConfig});
  caller.read_until(continue_prompt_bytes(), kStep);
  caller.send("\r");
  caller.read_until(continue_prompt_bytes(), kStep);
  caller.send("\r");
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, read_catalogue(board).tally)));
  ASSERT_TRUE(door.wait_for_text("Enter your selection", kStep)) << door.screen_text();

  EXPECT_EQ(cells(door.row(24), 1, 35), " Eve]0;pwned]52;c;ZXZpbA== Mall\u00e9ry ") << door.screen_text();
  EXPECT_EQ(cells(door.row(24), 60, 65), "(9600)") << door.screen_text();
  EXPECT_EQ(cells(door.row(25), 2, 20), "[Alt-D]=Drop to DOS") << door.screen_text();
  EXPECT_EQ(cells(door.row(25), 49, 60), "[F7]=Chat On") << door.screen_text();

  caller.send("V\r");
  caller.read_until("Which screen was your favorite", kStep);
  caller.send("39\x7f\r");  // the DEL erases the 9
  ASSERT_NE(caller.read_until("Thank you for Voting!", kStep).find("Thank you for Voting!"), std::string::npos);
  caller.send("\r");
  caller.read_until("Enter your selection", kStep);
  caller.send("Q\r");
  caller.read_to_end(kStep);
  EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();

  EXPECT_EQ(printable(board.read("voters.dat")), printable(voters_before + clean + "\r\n"));
  const std::string log = board.read("plx.log");
  ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0);
  const std::string added = log.substr(log_before.size());
  EXPECT_EQ(added.rfind(clean + " entered door at ", 0), 0u) << printable(added);
  EXPECT_NE(added.find("\r\n" + clean + " voted for screen #3\r\n"), std::string::npos) << printable(added);
  EXPECT_FALSE(has_control_bytes(added)) << printable(added);
}

// A sysop's terminal whose TERM is missing or unknown still gets the console: the door
// falls back to a terminal type terminfo knows, and says nothing, since all works.
class SysopTermFallback : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SysopTermFallback, ConsoleIsPaintedAndTheKeysWork) {
  Board board;
  TmuxDoor door(board, {"LOCAL"}, GetParam());
  ASSERT_TRUE(door.wait_for_text("Press [ENTER] to continue...", kStep)) << door.screen_text();
  ASSERT_TRUE(door.wait_for_text("[Alt-D]=Drop to DOS", kStep)) << door.screen_text();
  EXPECT_EQ(cells(door.row(24), 1, 7), " SysOp ") << door.screen_text();
  door.send_keys({"F10"});
  EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();
  EXPECT_FALSE(board.exists("plx.err")) << board.read("plx.err");
}

INSTANTIATE_TEST_SUITE_P(Terms, SysopTermFallback,
                         ::testing::Values(std::vector<std::string>{"env", "-u", "TERM"},
                                           std::vector<std::string>{"TERM="},
                                           std::vector<std::string>{"TERM=bogus"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& p) {
                           return p.index == 0 ? std::string("unset")
                                  : p.index == 1 ? std::string("empty")
                                                 : std::string("unknown");
                         });

// When not even the fallbacks can be opened (here a private terminfo directory makes
// them hard-copy terminals), the sysop reads why on the terminal and in plx.err, and the
// caller's session goes on without a console.
TEST(SysopConsole, NoUsableTerminalTypeIsReportedAndTheSessionGoesOn) {
  Board board;
  board.write("stand-ins.src",
              "xterm-256color|hard-copy stand-in,\n\thc, cols#80,\n"
              "vt100|hard-copy stand-in,\n\thc, cols#80,\n");
  const std::string terminfo = board.beside("terminfo");
  ASSERT_EQ(run_program({"tic", "-o", terminfo, board.path("stand-ins.src")}, kStep).status, 0);
  Caller caller;
  board.setup_remote(caller.slave_path());
  TmuxDoor door(board, {kNodeConfig}, {"TERM=bogus", "TERMINFO=" + terminfo});
  const std::string why =
      "Ballotrix console headless: terminal type \"bogus\": not in the terminfo database, or "
      "too generic for curses; terminal type \"xterm-256color\": a hard-copy terminal; terminal "
      "type \"vt100\": a hard-copy terminal";
  // The terminal shows it once plx.err holds it.
  ASSERT_TRUE(door.wait_for_text("Ballotrix console headless: terminal type \"bogus\"", kStep))
      << door.screen_text();
  const std::string logged = board.read("plx.err");
  EXPECT_TRUE(matches(logged, why + " on ##-##-#### at ##:##:##\r\n")) << printable(logged);
  caller.read_until(continue_prompt_bytes(), kStep);
  caller.send("\r");
  caller.read_until(continue_prompt_bytes(), kStep);
  caller.send("\r");
  caller.read_until("Enter your selection", kStep);
  caller.send("Q\r");
  caller.read_to_end(kStep);
  EXPECT_TRUE(caller.door_closed_line());
  EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();
}

// The time keys and F10 on each terminal type sysops run the door under, in LOCAL mode: the
// door is in a tmux pane as each TERM, and the terminal is handed back as it was found.
class SysopKeysOnEachTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(SysopKeysOnEachTerminal, UpDownAndF10) {
  Board board;
  TmuxDoor door(board, {"LOCAL"}, {std::string("TERM=") + GetParam()}, /*record_terminal=*/true);
  ASSERT_TRUE(door.wait_for_text("Press [ENTER] to continue...", kStep)) << door.screen_text();
  auto minutes = [](const std::vector<std::string>& rows) {
    return std::atoi(cells(rows[23], 76, 80).c_str());
  };
  // A minute of the budget may pass meanwhile, so the field may show one less.
  auto shows = [&](int want) {
    return door.wait_until(
        [&](const std::vector<std::string>& rows) {
          return minutes(rows) == want || minutes(rows) == want - 1;
        },
        kStep);
  };
  const int before = minutes(door.screen());
  ASSERT_GT(before, 990) << door.row(24);
  door.send_keys({"Up"});
  EXPECT_TRUE(shows(before + 5)) << door.row(24);
  door.send_keys({"Down", "Down"});
  EXPECT_TRUE(shows(before - 5)) << door.row(24);

  door.send_keys({"F10"});
  EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();
  EXPECT_TRUE(door.wait_for_text("Closing the QMZ DOOR", kStep)) << door.screen_text();
  EXPECT_FALSE(door.terminal_before().empty());
  EXPECT_EQ(door.terminal_after(), door.terminal_before());
  EXPECT_EQ(door.pane_format("#{cursor_flag}"), "1");
  EXPECT_EQ(door.pane_format("#{keypad_cursor_flag}#{keypad_flag}"), "00");
}

INSTANTIATE_TEST_SUITE_P(Terminals, SysopKeysOnEachTerminal,
                         ::testing::Values("xterm", "xterm-256color", "screen", "tmux-256color",
                                           "linux"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Art of today's boards, our own: a window title and a hyperlink (OSC strings), a
// 256-colour and 24-bit swatch, and a menu in iCE colours (the SAUCE record's non-blink
// flag), each line placed by a cursor position as the door's screens are.
const std::vector<std::string> kModernArt = {
    esc("[2J") + esc("[2;1H") + esc("]0;Ballotrix art\a") + esc("[0;37m") + "See " +
        esc("]8;;https://example.org/gallery") + esc("\\") + esc("[1;36m") + "GALLERY" +
        esc("]8;;") + esc("\\") + esc("[0;37m") + " now",
    esc("[4;1H") + esc("[48;5;16m") + "  " + esc("[48;5;196m") + "  " + esc("[48;5;46m") + "  " +
        esc("[48;5;21m") + "  " + esc("[48;5;226m") + "  " + esc("[48;5;201m") + "  " +
        esc("[48;5;51m") + "  " + esc("[48;5;231m") + "  " + esc("[48;5;244m") + "  " +
        esc("[48;5;240m") + "  " + esc("[0m"),
    esc("[5;1H") + esc("[38;5;196m") + "##" + esc("[38;5;226m") + "##" + esc("[1;255;85;85t") +
        "##" + esc("[38;2;0;0;170m") + "##" + esc("[0m"),
    esc("[7;5H") + esc("[0;5;30;47m") + " VOTE MENU  " + esc("[0m"),
    esc("[8;5H") + esc("[0;1;5;33;44m") + " 1. Sunset  " + esc("[0m"),
    esc("[9;5H") + esc("[0;5;37;41m") + " 2. Dragon  " + esc("[0m"),
    esc("[10;5H") + esc("[0;37;44m") + " Q. Quit    " + esc("[0m"),
};

// How a run of cells should look, in ANSI colour numbers (8-15 bright) as tmux holds
// them, first on a terminal with sixteen colours, then on one with eight (where a bright
// background shows dark and a bright foreground bold).
struct Look {
  int row, col, width;
  std::string text;  // "" for blank cells
  int fg16, bg16;
  int fg8, bg8;
  bool bold8;
};

// The caller gets the file's bytes as stored, OSC strings and all, and nothing of the
// SAUCE record; the sysop's console shows the picture those bytes make.
class ModernArtOnTheConsole : public ::testing::TestWithParam<const char*> {};

TEST_P(ModernArtOnTheConsole, DrawsStringsColoursAndIceRight) {
  const bool sixteen = std::string(GetParam()) != "xterm";
  Board board;
  std::string file;
  for (const auto& line : kModernArt) file += line + "\r\n";
  board.write("plx1.dat", file + "\x1a" + test::sauce_record(1, 1, 0x01));
  Caller caller;
  board.setup_remote(caller.slave_path());
  TmuxDoor door(board, {kNodeConfig}, {std::string("TERM=") + GetParam()});

  std::string art;
  for (const auto& line : kModernArt) art += line + "\r";
  ASSERT_TRUE(receives(caller, "\x0c\r\n" + status_line_bytes() + status_line_bytes() + art +
                                   esc("[23;01H") + continue_prompt_bytes()));
  ASSERT_TRUE(door.wait_for_text("Press [ENTER] to continue...", kStep)) << door.screen_text();

  const std::vector<std::string> rows = door.screen_with_colours();
  const std::vector<std::vector<PaneCell>> pane = pane_cells(rows);
  // Row 1 is the door's own: the status-line redraw clears it after every screen.
  EXPECT_EQ(cells(door.row(2), 1, 80), "See GALLERY now" + std::string(65, ' '))
      << "nothing of the title or the link's target\n" << door.screen_text();
  const Look looks[] = {
      {2, 1, 4, "See ", 7, 0, 7, 0, false},
      {2, 5, 7, "GALLERY", 14, 0, 6, 0, true},
      // The swatch: black, red, green, blue, yellow, light magenta, light cyan, white,
      // grey, dark grey.
      {4, 1, 2, "", 7, 0, 7, 0, false},     {4, 3, 2, "", 7, 1, 7, 1, false},
      {4, 5, 2, "", 7, 2, 7, 2, false},     {4, 7, 2, "", 7, 4, 7, 4, false},
      {4, 9, 2, "", 7, 11, 7, 3, false},    {4, 11, 2, "", 7, 13, 7, 5, false},
      {4, 13, 2, "", 7, 14, 7, 6, false},   {4, 15, 2, "", 7, 15, 7, 7, false},
      {4, 17, 2, "", 7, 7, 7, 7, false},    {4, 19, 2, "", 7, 8, 7, 0, false},
      {5, 1, 2, "##", 1, 0, 1, 0, false},   {5, 3, 2, "##", 11, 0, 3, 0, true},
      {5, 5, 2, "##", 9, 0, 1, 0, true},    {5, 7, 2, "##", 4, 0, 4, 0, false},
      // The iCE menu: bright backgrounds, and nothing blinks.
      {7, 5, 12, " VOTE MENU  ", 0, 15, 0, 7, false},
      {8, 5, 12, " 1. Sunset  ", 11, 12, 3, 4, true},
      {9, 5, 12, " 2. Dragon  ", 7, 9, 7, 1, false},
      {10, 5, 12, " Q. Quit    ", 7, 4, 7, 4, false},
  };
  for (const Look& l : looks) {
    const std::vector<PaneCell>& row = pane.at(static_cast<std::size_t>(l.row - 1));
    for (int i = 0; i < l.width; ++i) {
      const PaneCell& c = row[static_cast<std::size_t>(l.col - 1 + i)];
      SCOPED_TRACE("row " + std::to_string(l.row) + " column " + std::to_string(l.col + i));
      if (!l.text.empty()) {
        EXPECT_EQ(c.glyph, std::string(1, l.text[static_cast<std::size_t>(i)]));
      }
      // tmux reports the default colours as -1; the door's grey on black may come out so.
      const int fg = sixteen ? l.fg16 : l.fg8, bg = sixteen ? l.bg16 : l.bg8;
      EXPECT_EQ(c.fg == -1 ? 7 : c.fg, fg);
      EXPECT_EQ(c.bg == -1 ? 0 : c.bg, bg);
      EXPECT_FALSE(c.blink);
      if (!sixteen) {
        EXPECT_EQ(c.bold, l.bold8);
      }
    }
  }
  door.send_keys({"F10"});
  EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Terminals, ModernArtOnTheConsole,
                         ::testing::Values("tmux-256color", "xterm"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace bx::e2e
