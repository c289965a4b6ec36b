// What the sysop's tools say about art, against the door's own renderer: where a screen
// draws over itself for the caller, where it draws on row 1, and the prepared copy.
#include "admin/art.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bx::admin {
namespace {

const std::string kClear = "\x1b[2J";

std::string row(char c, std::size_t n) { return std::string(n, c); }

TEST(AdminArt, LinesThatDrawOverEachOtherOnTheCallersTerminal) {
  struct Case {
    const char* name;
    std::string art;
    std::optional<int> wrong;  // first line drawn wrong for the caller
    bool prepared_draws_right;
  } cases[] = {
      {"CR LF lines that do not place themselves", kClear + "\x1b[2;1Hone\r\ntwo\r\nthree\r\n", 2, true},
      {"each line placed by a cursor position", kClear + "\x1b[2;1Hone\r\n\x1b[3;1Htwo\r\n\x1b[4;1Hthree\r\n",
       std::nullopt, true},
      {"rows of 80 columns with no line end wrap by themselves", kClear + "\x1b[2;1H" + row('a', 80) + row('b', 80),
       std::nullopt, true},
      // The console wraps at once after column 80 and then takes the CR LF as a line of
      // its own; the caller's CR alone does not.
      {"rows of 80 columns ended by CR LF", kClear + "\x1b[2;1H" + row('a', 80) + "\r\n" + row('b', 80) + "\r\n", 2,
       true},
      {"LF-only art reaches the caller whole", kClear + "\x1b[2;1Hone\ntwo\n", std::nullopt, true},
      {"a shorter line over a longer one", kClear + "\x1b[2;1Hlonger line\r\nshort\r\n", 2, true},
      {"art after the end mark is not drawn", kClear + "\x1b[2;1Hone\r\n\x1a" + "two\r\nthree\r\n", std::nullopt,
       true},
      // A line that moves the cursor up relies on the line before it having moved down.
      {"a line that moves up from where the last line ended", kClear + "\x1b[3;1Hone\r\n\x1b[Atwo\r\n", 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_line_drawn_wrong(c.art), c.wrong) << c.name;
    const std::string copy = prepared_art(c.art);
    EXPECT_TRUE(same_cells(local_view(copy), local_view(c.art))) << c.name << ": the console's view changed";
    EXPECT_EQ(same_cells(caller_view(copy), local_view(copy)), c.prepared_draws_right) << c.name;
    EXPECT_EQ(first_line_drawn_wrong(copy), std::nullopt) << c.name;
  }
}

TEST(AdminArt, PreparedCopyTurnsEachCrLfAndKeepsEverythingElse) {
  const std::string sauce = "\x1aSAUCE00 title\r\nwith its own CR LF";
  EXPECT_EQ(prepared_art("a\r\nb\rc\nd\n\r\r\n" + sauce), "a\n\rb\rc\nd\n\r\n\r" + sauce);
  EXPECT_EQ(prepared_art(""), "");
  // The door reads the copy as one line that carries the file's own line ends.
  EXPECT_TRUE(same_cells(caller_view(prepared_art("x\r\ny\r\n")), local_view("x\r\ny\r\n")));
}

TEST(AdminArt, RowOneIsReportedWhereTheArtLastDrewThere) {
  struct Case {
    const char* name;
    std::string art;
    std::optional<int> line;
  } cases[] = {
      {"blank row 1", kClear + "\x1b[2;1Hpicture\r\n", std::nullopt},
      {"a title on row 1", kClear + "Title\r\n\x1b[2;1Hpicture\r\n", 1},
      {"a coloured band on row 1", kClear + "\x1b[44m" + row(' ', 10) + "\x1b[0m\r\n", 1},
      {"row 1 drawn again by a later line", kClear + "\x1b[2;1Hone\r\n\x1b[1;5Hlate\r\n", 2},
      {"row 1 drawn and wiped again", kClear + "Title\r\n\x1b[1;1H\x1b[K\x1b[2;1Hpicture\r\n", std::nullopt},
      {"art scrolled off the top", kClear + "top\r\n" + [] {
         std::string s;
         for (int i = 0; i < 25; ++i) s += "\r\n";
         return s;
       }(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(line_drawing_row_one(c.art), c.line) << c.name;
}

}  // namespace
}  // namespace bx::admin
