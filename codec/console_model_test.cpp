/*
 * Drives a ConsoleModel through its public calls and reads back cells, cursor, view, counters and
 * keys, to pin down how the grid reacts to text, control bytes, colours, scrolling and soft keys.
 * Each test builds its own model, so no state passes from one to another. The control-byte and
 * tab_to tests are table driven: the screen is filled with dots, the cursor is placed, one call
 * runs, and the cells that no longer hold a dot are compared as short texts. In such setups
 * set_view must come before move_cursor, because it homes the cursor.
 */
#include "codec/console_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace bx {
namespace {

// A screen position counted from 1, like the model's own rows and columns.
struct Pos {
  int row, col;
};

// Every cell of the screen holds '.', so a byte that prints where it should act shows.
void fill_dots(ConsoleModel& m) {
  // put_cell leaves the cursor and the pending wrap alone, so even filling row 25, column 80
  // cannot scroll the screen.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) m.put_cell(r, c, '.', 0x07);
}

// The cells that differ from the '.' background, as "row,col=ch" texts in screen order.
std::vector<std::string> changed_cells(const ConsoleModel& m) {
  // Only characters are compared: a cell whose attribute alone changed, or one overwritten with
  // another dot, is not listed.
  std::vector<std::string> out;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (m.cell(r, c).ch != '.')
        out.push_back(std::to_string(r) + "," + std::to_string(c) + "=" +
                      std::to_string(m.cell(r, c).ch));
  return out;
}

// The code is written in decimal, so at(5, 10, 'X') gives "5,10=88". The format must match the
// texts of changed_cells() exactly, as the two are compared as strings.
std::string at(int row, int col, unsigned char ch) {
  return std::to_string(row) + "," + std::to_string(col) + "=" + std::to_string(ch);
}

struct ControlCase {
  const char* name;
  int top, bottom;  // view region
  Pos start;
  // A std::string, not a char pointer, so that a case can carry a NUL byte with an explicit
  // length.
  std::string bytes;  // the control byte and then 'X', which marks where the cursor went
  // Expected texts in screen order, by row and then by column; the vectors are compared element by
  // element, so order counts.
  std::vector<std::string> cells;
  Pos cursor;
  int beeps;
};

// Cases print as their names in test listings and failures.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ConsoleControlBytes : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ConsoleControlBytes, ActInsteadOfPrinting) {
  const ControlCase& tc = GetParam();
  ConsoleModel m;
  fill_dots(m);
  m.set_view(tc.top, tc.bottom);
  m.move_cursor(tc.start.row, tc.start.col);
  // No line end is asked for, so the final cursor position comes from the bytes alone.
  m.write(tc.bytes, false);
  EXPECT_EQ(changed_cells(m), tc.cells);
  EXPECT_EQ(m.cursor_row(), tc.cursor.row);
  EXPECT_EQ(m.cursor_col(), tc.cursor.col);
  EXPECT_EQ(m.beeps(), tc.beeps);
}

// Tab stops follow from (col - 1) / 8 * 8 + 9: column 10 gives 17, column 8 gives 9, and column 75
// gives 81, which is past the row and so ends it. The marker X is no hex digit, so it also closes
// escapes such as \x0b; a marker from A to F would be taken into the escape.
const ControlCase kControlCases[] = {
    {"Bell", 1, 25, {5, 10}, "\aX", {at(5, 10, 'X')}, {5, 11}, 1},
    {"TabFromMidStop", 1, 25, {5, 10}, "\tX", {at(5, 17, 'X')}, {5, 18}, 0},
    {"TabFromStop", 1, 25, {5, 9}, "\tX", {at(5, 17, 'X')}, {5, 18}, 0},
    {"TabFromColumn1", 1, 25, {5, 1}, "\tX", {at(5, 9, 'X')}, {5, 10}, 0},
    {"TabJustBeforeStop", 1, 25, {5, 8}, "\tX", {at(5, 9, 'X')}, {5, 10}, 0},
    {"TabPastLastStopEndsRow", 1, 25, {5, 75}, "\tX", {at(6, 1, 'X')}, {6, 2}, 0},
    {"LineFeedIsLineEnd", 1, 25, {5, 10}, "\nX", {at(6, 1, 'X')}, {6, 2}, 0},
    {"ReturnIsLineEnd", 1, 25, {5, 10}, "\rX", {at(6, 1, 'X')}, {6, 2}, 0},
    {"ReturnLineFeedIsTwoLineEnds", 1, 25, {5, 10}, "\r\nX", {at(7, 1, 'X')}, {7, 2}, 0},
    {"HomeGoesToViewTop", 3, 20, {9, 10}, "\x0bX", {at(3, 1, 'X')}, {3, 2}, 0},
    {"Right", 1, 25, {5, 10}, "\x1cX", {at(5, 11, 'X')}, {5, 12}, 0},
    {"RightStopsAtColumn80", 1, 25, {5, 80}, "\x1cX", {at(5, 80, 'X')}, {5, 80}, 0},
    {"Left", 1, 25, {5, 10}, "\x1dX", {at(5, 9, 'X')}, {5, 10}, 0},
    {"LeftStopsAtColumn1", 1, 25, {5, 1}, "\x1dX", {at(5, 1, 'X')}, {5, 2}, 0},
    {"Up", 1, 25, {5, 10}, "\x1eX", {at(4, 10, 'X')}, {4, 11}, 0},
    {"UpStopsAtViewTop", 3, 20, {3, 10}, "\x1eX", {at(3, 10, 'X')}, {3, 11}, 0},
    {"Down", 1, 25, {5, 10}, "\x1fX", {at(6, 10, 'X')}, {6, 11}, 0},
    {"DownStopsAtViewBottom", 3, 20, {20, 10}, "\x1fX", {at(20, 10, 'X')}, {20, 11}, 0},
    // Bytes that do not act print their CP437 glyph; ANSI sequences are not interpreted.
    {"BackspacePrints", 1, 25, {5, 10}, "\bX", {at(5, 10, 8), at(5, 11, 'X')}, {5, 12}, 0},
    {"NulPrintsBlankGlyph", 1, 25, {5, 10}, std::string("\0X", 2), {at(5, 10, 0), at(5, 11, 'X')},
     {5, 12}, 0},
    {"EscapePrints", 1, 25, {5, 10}, "\x1b[H", {at(5, 10, 27), at(5, 11, '['), at(5, 12, 'H')},
     {5, 13}, 0},
};

// GoogleTest builds test names from this, so case names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bytes, ConsoleControlBytes, ::testing::ValuesIn(kControlCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConsoleModel, FormFeedClearsOnlyTheViewInTheCurrentColourAndHomes) {
  ConsoleModel m;
  fill_dots(m);
  m.set_view(3, 20);
  // Foreground 14 and background 1 pack to 0x0E | 0x10 = 0x1E, which the cleared rows take; the
  // dots outside the view keep 0x07.
  m.set_colour(14, 1);
  m.move_cursor(10, 10);
  m.write("\x0c", false);
  for (int r = 1; r <= kRows; ++r) {
    const bool inside = r >= 3 && r <= 20;
    EXPECT_EQ(m.row_text(r), std::string(kCols, inside ? ' ' : '.')) << "row " << r;
    EXPECT_EQ(m.cell(r, 40).attr, inside ? 0x1E : 0x07) << "row " << r;
  }
  EXPECT_EQ(m.cursor_row(), 3);
  EXPECT_EQ(m.cursor_col(), 1);
}

TEST(ConsoleModel, WrapHappensWhenTheNextCharacterIsPrinted) {
  ConsoleModel m;
  m.write(std::string(80, 'A'), false);
  // The 80th character leaves the cursor on column 80 with the wrap still to come.
  EXPECT_EQ(m.cursor_row(), 1);
  EXPECT_EQ(m.cursor_col(), 80);
  m.write("B", false);
  EXPECT_EQ(m.cell(2, 1).ch, 'B');
  EXPECT_EQ(m.cursor_row(), 2);
  EXPECT_EQ(m.cursor_col(), 2);
}

TEST(ConsoleModel, FullRowThenLineEndTakesOneRow) {
  ConsoleModel m;
  // The line end uses up the pending wrap and moves down once. If both counted, the B would land
  // on row 3.
  m.write(std::string(80, 'A'), true);
  m.write("B", false);
  EXPECT_EQ(m.cell(2, 1).ch, 'B');
}

TEST(ConsoleModel, MovingTheCursorCancelsAPendingWrap) {
  ConsoleModel m;
  m.move_cursor(4, 80);
  m.write("A", false);
  // The cursor already reads column 80, yet this move matters: it drops the pending wrap, so B
  // replaces A instead of going to row 5, column 1.
  m.move_cursor(4, 80);
  m.write("B", false);
  EXPECT_EQ(m.cell(4, 80).ch, 'B');
  EXPECT_EQ(m.cell(5, 1).ch, ' ');
}

// The status line writes the bottom-right cell with the view covering the whole screen;
// that must not scroll row 1 away.
TEST(ConsoleModel, BottomRightCellWithFullViewDoesNotScroll) {
  ConsoleModel m;
  m.set_view(1, 25);
  m.move_cursor(1, 1);
  m.write("TOP", false);
  m.move_cursor(25, 63);
  m.write(std::string(18, 'S'), false);
  m.move_cursor(24, 76);
  m.write(" 100 ", true);  // fills columns 76-80 and ends the line: to row 25, no scroll
  EXPECT_EQ(m.row_text(1).substr(0, 3), "TOP");
  EXPECT_EQ(m.cell(25, 80).ch, 'S');
  EXPECT_EQ(m.cursor_row(), 25);
  EXPECT_EQ(m.cursor_col(), 1);
  // Only the next printed character past the corner scrolls.
  m.move_cursor(25, 80);
  m.write("Z", false);
  EXPECT_EQ(m.row_text(1).substr(0, 3), "TOP");
  // This character carries out the wrap left by Z: row 25 is the bottom of the view, so all rows
  // move up one and Y starts the fresh bottom row.
  m.write("Y", false);
  EXPECT_EQ(m.row_text(1).substr(0, 3), "   ");
  EXPECT_EQ(m.cell(24, 80).ch, 'Z');
  EXPECT_EQ(m.cell(25, 1).ch, 'Y');
}

TEST(ConsoleModel, ScrollingStaysInsideTheViewRegion) {
  ConsoleModel m;
  for (int r = 1; r <= kRows; ++r) {
    m.move_cursor(r, 1);
    m.write("row" + std::to_string(r), false);
  }
  m.set_view(1, 23);
  m.set_colour(14, 0);
  m.move_cursor(23, 70);
  // Columns 70-80 take 11 of the 12 characters and the last one opens a new row. The two scrolls
  // move the text of row n to row n - 2 inside the view, while rows 24 and 25 stay.
  m.write(std::string(12, 'w'), true);  // wraps into a scroll, then a line end scrolls again
  EXPECT_EQ(m.row_text(1).substr(0, 5), "row3 ");
  EXPECT_EQ(m.row_text(20).substr(0, 5), "row22");
  EXPECT_EQ(m.row_text(21).substr(0, 5), "row23");
  EXPECT_EQ(m.row_text(21).substr(69, 11), std::string(11, 'w'));
  EXPECT_EQ(m.row_text(22).substr(0, 2), "w ");
  EXPECT_EQ(m.row_text(23), std::string(kCols, ' '));
  EXPECT_EQ(m.cell(23, 1).attr, 0x0E);  // the new row is blank in the current colour
  EXPECT_EQ(m.row_text(24).substr(0, 5), "row24");
  EXPECT_EQ(m.row_text(25).substr(0, 5), "row25");
  EXPECT_EQ(m.cursor_row(), 23);
  EXPECT_EQ(m.cursor_col(), 1);
}

TEST(ConsoleModel, LineEndBelowTheViewNeverScrolls) {
  ConsoleModel m;
  m.move_cursor(1, 1);
  m.write("TOP", false);
  m.set_view(1, 23);
  m.move_cursor(25, 5);
  // With no bytes only the line end runs. Row 25 is neither the view's bottom (23) nor above the
  // last screen row, so just the column changes.
  m.write("", true);
  EXPECT_EQ(m.row_text(1).substr(0, 3), "TOP");
  EXPECT_EQ(m.cursor_row(), 25);
  EXPECT_EQ(m.cursor_col(), 1);
}

struct TabToCase {
  const char* name;
  Pos start;
  int target;
  Pos cursor;
  std::vector<std::string> blanks;  // "row,first-last" spans overwritten with spaces
};

void PrintTo(const TabToCase& c, std::ostream* os) { *os << c.name; }

class ConsoleTabTo : public ::testing::TestWithParam<TabToCase> {};

TEST_P(ConsoleTabTo, WritesSpacesUpToTheColumn) {
  const TabToCase& tc = GetParam();
  ConsoleModel m;
  fill_dots(m);
  m.move_cursor(tc.start.row, tc.start.col);
  m.set_colour(1, 15);
  m.tab_to(tc.target);
  // Collects each run of cells without a dot as one span; e stops on the run's last cell and the
  // scan resumes after it.
  std::vector<std::string> spans;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (m.cell(r, c).ch == '.') continue;
      int e = c;
      while (e < kCols && m.cell(r, e + 1).ch != '.') ++e;
      // Background 15 is cut to 7, so colour 1 on 15 becomes 0x71.
      EXPECT_EQ(m.cell(r, c).attr, 0x71);
      spans.push_back(std::to_string(r) + "," + std::to_string(c) + "-" + std::to_string(e));
      c = e;
    }
  }
  EXPECT_EQ(spans, tc.blanks);
  EXPECT_EQ(m.cursor_row(), tc.cursor.row);
  EXPECT_EQ(m.cursor_col(), tc.cursor.col);
}

// Spaces stop one column short of the target, where the cursor then stands. Going from column 20
// to 10 ends row 5 first and then blanks columns 1-9 of row 6. Reaching column 80 writes only up
// to 79, so no wrap is left pending.
const TabToCase kTabToCases[] = {
    {"Forward", {5, 5}, 10, {5, 10}, {"5,5-9"}},
    {"AlreadyThere", {5, 10}, 10, {5, 10}, {}},
    {"PastItLineEndFirst", {5, 20}, 10, {6, 10}, {"6,1-9"}},
    {"BelowOneCountsAsOne", {5, 5}, 0, {6, 1}, {}},
    {"ToLastColumn", {5, 70}, 80, {5, 80}, {"5,70-79"}},
};

INSTANTIATE_TEST_SUITE_P(Columns, ConsoleTabTo, ::testing::ValuesIn(kTabToCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConsoleModel, ColourKeepsOnlyTheBackgroundsLowBits) {
  struct Case {
    int fg, bg;
    std::uint8_t attr;
  };
  // Background 9 keeps 9 & 7 = 1, giving 0x1C with foreground 12; background 8 keeps nothing, so
  // bit 7 is never set this way.
  const Case cases[] = {{1, 15, 0x71}, {14, 0, 0x0E}, {12, 9, 0x1C}, {15, 7, 0x7F}, {0, 8, 0x00}};
  for (const Case& tc : cases) {
    ConsoleModel m;
    m.set_colour(tc.fg, tc.bg);
    m.write("x", false);
    EXPECT_EQ(m.cell(1, 1).attr, tc.attr) << tc.fg << " on " << tc.bg;
  }
}

TEST(ConsoleModel, SetViewHomesAndRefusesAnInvertedRegion) {
  ConsoleModel m;
  m.move_cursor(10, 10);
  m.set_view(1, 23);
  EXPECT_EQ(m.cursor_row(), 1);
  EXPECT_EQ(m.cursor_col(), 1);
  m.set_view(20, 5);
  EXPECT_EQ(m.view_top(), 1);
  EXPECT_EQ(m.view_bottom(), 23);
  // Rows are clamped before their order is checked, so 0 and 40 become 1 and 25 and the region is
  // accepted.
  m.set_view(0, 40);
  EXPECT_EQ(m.view_top(), 1);
  EXPECT_EQ(m.view_bottom(), 25);
}

TEST(ConsoleModel, ClearEmptiesTheViewAndHomesToItsTop) {
  ConsoleModel m;
  fill_dots(m);
  m.set_view(2, 23);
  m.move_cursor(12, 40);
  m.clear();
  EXPECT_EQ(m.row_text(1), std::string(kCols, '.'));
  EXPECT_EQ(m.row_text(2), std::string(kCols, ' '));
  EXPECT_EQ(m.row_text(24), std::string(kCols, '.'));
  EXPECT_EQ(m.cursor_row(), 2);
  EXPECT_EQ(m.cursor_col(), 1);
}

TEST(ConsoleModel, MoveCursorClampsToTheScreen) {
  ConsoleModel m;
  m.set_view(1, 23);
  // Row 30 stops at 25, not at the view's bottom row 23: positioning is limited by the screen
  // only.
  m.move_cursor(30, 99, false);
  EXPECT_EQ(m.cursor_row(), 25);
  EXPECT_EQ(m.cursor_col(), 80);
  EXPECT_FALSE(m.cursor_visible());
  m.move_cursor(-3, 0);
  EXPECT_EQ(m.cursor_row(), 1);
  EXPECT_EQ(m.cursor_col(), 1);
}

TEST(ConsoleModel, SoftKeyReplacesTheFunctionKey) {
  ConsoleModel m;
  m.set_soft_key(8, "\x1b");
  m.set_soft_key(3, "ab");
  // The length 2 is needed because a string built from the bare literal would end at its leading
  // NUL.
  const Key f8{std::string("\0B", 2), 0, 8};
  const Key f9{std::string("\0C", 2), 0, 9};
  m.push_key(f8);
  m.push_key(f9);
  m.push_key(Key{std::string("\0=", 2), 0, 3});
  m.push_char('z');
  // The replacement is a character key with function key number 0, so it is not looked up among
  // the soft keys again.
  EXPECT_EQ(m.read_key(), (Key{"\x1b", 0, 0}));
  EXPECT_EQ(m.read_key(), f9);  // no soft string: the key itself
  EXPECT_EQ(m.read_key(), (Key{"a", 0, 0}));
  EXPECT_EQ(m.read_key(), (Key{"b", 0, 0}));  // before any key typed later
  EXPECT_EQ(m.read_key(), (Key{"z", 0, 0}));
  EXPECT_EQ(m.read_key(), std::nullopt);
  // An empty text removes the entry, so the key comes through unchanged afterwards.
  m.set_soft_key(8, "");
  m.push_key(f8);
  EXPECT_EQ(m.read_key(), f8);
}

TEST(ConsoleModel, GenerationCountsChangesOnly) {
  ConsoleModel m;
  auto g = m.generation();
  m.write("a", false);
  // Only growth is checked, since one call may count several steps: a printed character raises the
  // counter for the cell and again for the cursor.
  EXPECT_GT(m.generation(), g);
  g = m.generation();
  m.show_cursor(false);
  EXPECT_GT(m.generation(), g);
  g = m.generation();
  m.move_cursor(3, 3);
  EXPECT_GT(m.generation(), g);
  g = m.generation();
  // Queueing and reading keys or reading a row changes neither grid nor cursor, so the counter
  // must stay exactly equal.
  m.push_char('k');
  (void)m.read_key();
  (void)m.row_text(1);
  EXPECT_EQ(m.generation(), g);
}

}  // namespace
}  // namespace bx
