// End to end: the door in LOCAL on a tmux pane the console cannot use in full (a
// terminal type that cannot move the cursor, a window under 80x25, a character set
// other than UTF-8) says so in one line on stderr and the same in plx.err, and runs on:
// its screen comes up and F10 ends it as ever. A terminal it can use gets no such line.
// (The lines reach stderr before the console takes the screen, and again after it.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kStep{20000};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

const std::string kCursor =
    "Ballotrix console: the terminal type \"dumb\" cannot move the cursor, so the screens and the status line "
    "cannot be drawn in place; set TERM to the terminal's own type (xterm-256color, linux, screen-256color)";
std::string size_line(int cols, int rows) {
  return "Ballotrix console: the terminal is " + std::to_string(cols) + " columns by " + std::to_string(rows) +
         " rows, and the console needs 80 by 25: what lies beyond is cut off, the status line on rows 24 and 25 "
         "included; make the window at least 80 columns by 25 rows";
}
const std::string kCharset =
    "Ballotrix console: the character set is ANSI_X3.4-1968, not UTF-8, so the art's blocks, lines and letters "
    "show as rough ASCII stand-ins; use a UTF-8 locale (LANG=C.UTF-8)";

TEST(EndToEndConsoleWarnings, EachThingTheConsoleCannotShowIsSaidOnceAndTheDoorRunsOn) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string size;    // "COLS ROWS" for stty, or ""
    std::string shows;   // text on the pane once the door waits at its first screen
    std::vector<std::string> warnings;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, "", "[F10]=Return to", {kCursor}},
      {"70 columns", {}, "70 25", "The ANSI Screen Voting Booth", {size_line(70, 25)}},
      {"20 rows", {}, "80 20", "The ANSI Screen Voting Booth", {size_line(80, 20)}},
      {"the C locale", {"LANG=C", "LC_ALL=C"}, "", "[F10]=Return to", {kCharset}},
      {"a small window and the C locale", {"LANG=C", "LC_ALL=C"}, "79 24", "The ANSI Screen Voting Booth",
       {size_line(79, 24), kCharset}},
      {"TERM=dumb and the C locale", {"TERM=dumb", "LANG=C", "LC_ALL=C"}, "", "[F10]=Return to", {kCharset, kCursor}},
      {"a terminal the console can use", {}, "", "[F10]=Return to", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    const std::string stty = c.size.empty() ? "" : "stty cols " + c.size.substr(0, c.size.find(' ')) + " rows " +
                                                       c.size.substr(c.size.find(' ') + 1) + "; ";
    // stderr goes to a file beside the board, so that it can be read whole afterwards.
    const std::string err = board.beside("stderr");
    TmuxDoor pane(board, TmuxDoor::Program{{"sh", "-c", stty + "exec \"$0\" LOCAL 2>\"$1\"", door_binary(), err}, 25},
                  c.env);
    ASSERT_TRUE(pane.wait_for_text(c.shows, kStep)) << pane.screen_text();
    pane.send_keys({"F10"});
    ASSERT_EQ(pane.wait_exit(kStep), 0) << pane.screen_text();

    // plx.err: each line once, dated, in the order the console found them.
    std::vector<std::string> logged;
    for (const std::string& line : lines_of(board.read("plx.err"))) {
      std::string l = line;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      const std::size_t on = l.rfind(" on ");
      ASSERT_NE(on, std::string::npos) << l;
      EXPECT_TRUE(matches(l.substr(on), " on ##-##-#### at ##:##:##")) << l;
      logged.push_back(l.substr(0, on));
    }
    EXPECT_EQ(logged, c.warnings);
    // On stderr before the console takes the screen, and again once it has given the
    // terminal back, where the first screen can no longer paint over them.
    std::string on_stderr;
    for (const std::string& w : c.warnings) on_stderr += w + "\n";
    for (const std::string& w : c.warnings) on_stderr += w + " (said at the start of the session)\n";
    EXPECT_EQ(read_file(err), on_stderr);
  }
}

}  // namespace
}  // namespace bx::e2e
