/*
 * Checks the ANSI drawing by sending byte streams into a ConsoleModel and reading back cells,
 * attributes, cursor, beeps and colour mode. A table of cases, each on a fresh model, pins the
 * behaviour down one sequence or edge at a time. Separate tests then cover what the model hands
 * from one drawing to the next, how art meets a view region or an earlier console write, and a
 * long pseudo-random stream. The last test compares a terminal fed in two pieces with one fed at
 * once, so state held outside the model is covered too.
 */
#include "codec/ansi_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/console_model.h"

namespace bx {
namespace {

// Cells from (row, col) on must read text; attr, when given, is checked on each of them,
// and so is look: 'i' for a bright background (iCE colours), 'b' for blinking.
struct Span {
  // Both count from 1, as the escape sequences do. A span does not wrap, so col plus the text
  // length must stay within the row.
  int row, col;
  std::string text;
  // An attribute is a byte, 0 to 255, so -1 cannot be mistaken for one and means unchecked.
  int attr = -1;
  // 0 leaves the look unchecked. A letter other than 'i' and 'b', such as the 'n' used in the
  // table, demands a cell that is neither bright behind nor blinking.
  char look = 0;
};

// Cursor and beeps are compared in every case, while cells are compared only where a span covers
// them. A stray character elsewhere goes unnoticed unless a span of blanks is added for it.
struct AnsiCase {
  const char* name;
  std::string bytes;
  std::vector<Span> spans;
  int cursor_row, cursor_col;
  int beeps = 0;
  bool sauce_ice = false;  // the file's SAUCE record asks for iCE colours
};

std::string blank_row() { return std::string(kCols, ' '); }

// Keeping the introducer in its own literal also stops a body that begins with a hex digit from
// being read as part of the \x1b escape.
std::string csi(const std::string& body) { return "\x1b[" + body; }

// Bytes written as xxd -p writes them.
std::string hex(std::string_view digits) {
  // Two digits make one byte, so "1b5d" gives ESC and ']'. An odd last digit is ignored, and a
  // pair that does not start with a number makes std::stoi throw.
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16));
  return bytes;
}

// Cases print as their names in test listings and failures.
void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.name; }

// The fixture holds no state; it exists to give TEST_P its parameter type.
class AnsiRender : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiRender, ProducesTheCells) {
  const AnsiCase& tc = GetParam();
  ConsoleModel m;
  m.draw_ansi(tc.bytes, tc.sauce_ice);
  for (const Span& s : tc.spans) {
    // Goes by the string's size and not by a terminator, because one case expects byte 0 to be
    // drawn as a character.
    for (std::size_t i = 0; i < s.text.size(); ++i) {
      const int col = s.col + static_cast<int>(i);
      const Cell& cell = m.cell(s.row, col);
      // Plain char may be signed: without the cast, byte 0xDB would compare as -37 instead of 219.
      EXPECT_EQ(cell.ch, static_cast<std::uint8_t>(s.text[i])) << "at " << s.row << "," << col;
      if (s.attr >= 0) {
        EXPECT_EQ(cell.attr, s.attr) << "attr at " << s.row << "," << col;
      }
      // The attribute byte cannot settle this, since bit 7 stands for blink or for a bright
      // background depending on the mode kept with the cell. 0x97 is expected once as 'i' and once
      // as 'b' in the same case.
      if (s.look != 0) {
        EXPECT_EQ(cell.background() > 7, s.look == 'i') << "bright at " << s.row << "," << col;
        EXPECT_EQ(cell.blinks(), s.look == 'b') << "blink at " << s.row << "," << col;
      }
    }
  }
  EXPECT_EQ(m.cursor_row(), tc.cursor_row);
  EXPECT_EQ(m.cursor_col(), tc.cursor_col);
  EXPECT_EQ(m.beeps(), tc.beeps);
}

// Two expectations worked through. LongRunWrapsRowByRowAndScrolls: from column 70 of row 24, 11
// characters fill the row, 80 fill row 25 and scroll, 80 more do the same, and 29 remain; two
// scrolls have lifted the first 11 to row 22, and the 'y' in column 30 leaves the cursor at 31.
// PaletteIndexes: 244 is grey 8 + 12 * 10 = 128, at squared distance 5292 from grey 170 and 5547
// from grey 85, hence 0x07; 300 is past the palette, so the colour before it stays.
const AnsiCase kCases[] = {
    // The wrap is immediate, so a full row followed by CR LF leaves a blank row.
    {"FullRowThenCrLfLeavesBlankRow",
     std::string(80, 'A') + "\r\nB",
     {{1, 1, std::string(80, 'A')}, {2, 1, blank_row()}, {3, 1, "B "}},
     3, 2},
    {"BottomRightCellScrollsWholeScreen",
     csi("1;1H") + "TOP" + csi("2;1H") + "SECOND" + csi("25;80H") + "Z",
     {{1, 1, "SECOND"}, {24, 80, "Z"}, {25, 1, blank_row()}},
     25, 1},
    {"LineFeedKeepsColumnAndScrollsAtBottom",
     csi("1;1H") + "TOP" + csi("25;5H") + "X\n",
     {{1, 1, "   "}, {24, 5, "X"}},
     25, 6},
    {"CarriageReturnBackspaceTab",
     "AB\rC" + csi("2;1H") + "\bD" + csi("3;1H") + "AB\bX" + csi("4;1H") + "\tT" + csi("5;75H") +
         "\tU" + csi("6;8H") + "\tV" + csi("6;1H") + "AB\nE",
     {{1, 1, "CB"}, {2, 1, "D"}, {3, 1, "AX"}, {4, 1, std::string(8, ' ') + "T"},
      {5, 75, "     U"}, {6, 8, " V"}, {7, 3, "E"}},
     7, 4},
    {"BellBeepsWithoutDrawing", "A\aB", {{1, 1, "AB "}}, 1, 3, 1},
    {"EraseDisplayHomesTheCursor",
     csi("10;10H") + "ABC" + csi("2J") + "X",
     {{1, 1, "X "}, {10, 1, blank_row()}},
     1, 2},
    {"EraseDisplayFromCursor",
     "ABCDEF" + csi("2;1H") + "GHIJ" + csi("3;1H") + "KL" + csi("2;3H") + csi("J"),
     {{1, 1, "ABCDEF"}, {2, 1, "GH  "}, {3, 1, "  "}},
     2, 3},
    {"EraseDisplayToCursor",
     "ABCDEF" + csi("2;1H") + "GHIJ" + csi("3;1H") + "KL" + csi("2;3H") + csi("1J"),
     {{1, 1, "      "}, {2, 1, "   J"}, {3, 1, "KL"}},
     2, 3},
    {"EraseLineToEnd", "ABCDEFGH" + csi("1;4H") + csi("K"), {{1, 1, "ABC     "}}, 1, 4},
    {"EraseLineFromStart", "ABCDEFGH" + csi("1;4H") + csi("1K"), {{1, 1, "    EFGH"}}, 1, 4},
    {"EraseWholeLine", "ABCDEFGH" + csi("1;4H") + csi("2K"), {{1, 1, "        "}}, 1, 4},
    {"BackwardFarReachesColumnOne", csi("5;40H") + csi("255D") + "X", {{5, 1, "X"}}, 5, 2},
    {"MovesStopAtTheEdges",
     "TOP" + csi("255B") + "Y" + csi("255A") + csi("255C") + csi("D") + "Z",
     {{1, 1, "TOP"}, {25, 4, "Y"}, {1, 79, "Z"}},
     1, 80},
    {"ZeroCountMovesOne", csi("5;5H") + csi("0C") + "X", {{5, 6, "X"}}, 5, 7},
    {"PositionDefaultsAndClamps",
     csi("7;99H") + "A" + csi("99;3H") + "B" + csi("H") + "C" + csi(";5H") + "D" + csi("3f") + "E",
     {{7, 80, "A"}, {25, 3, "B"}, {1, 1, "C"}, {1, 5, "D"}, {3, 1, "E"}},
     3, 2},
    {"SaveAndRestoreCursor",
     csi("3;7H") + csi("s") + csi("20;20H") + "B" + csi("u") + "A",
     {{3, 7, "A"}, {20, 20, "B"}},
     3, 8},
    {"BrightBlinkBlueBackground", csi("1;5;44m") + "X", {{1, 1, "X", 0x9F}}, 1, 2},
    {"ReverseKeepsBrightOnForeground",
     csi("0;1;31;44;7m") + "X" + csi("27m") + "Y",
     {{1, 1, "X", 0x49}, {1, 2, "Y", 0x1C}},
     1, 3},
    {"AnsiColourOrderMapsToPcPalette",
     csi("31m") + "R" + csi("32m") + "G" + csi("33m") + "Y" + csi("34m") + "B" + csi("35m") + "M" +
         csi("36m") + "C" + csi("37m") + "W" + csi("30;47m") + "K" + csi("41m") + "r" +
         csi("46m") + "c",
     {{1, 1, "R", 0x04}, {1, 2, "G", 0x02}, {1, 3, "Y", 0x06}, {1, 4, "B", 0x01},
      {1, 5, "M", 0x05}, {1, 6, "C", 0x03}, {1, 7, "W", 0x07}, {1, 8, "K", 0x70},
      {1, 9, "r", 0x40}, {1, 10, "c", 0x30}},
     1, 11},
    {"ResetsAndDefaults",
     csi("1;31;44m") + csi("m") + "A" + csi("1;5;32;41m") + csi("39;49m") + "B" + csi("22;25m") +
         "C" + csi("1;33;44;8m") + "D" + csi("28m") + "E",
     {{1, 1, "A", 0x07}, {1, 2, "B", 0x8F}, {1, 3, "C", 0x07}, {1, 4, "D", 0x11},
      {1, 5, "E", 0x1E}},
     1, 6},
    {"OtherControlBytesAreGlyphs",
     std::string("\x0b\x0c\x1c\x1d\x1e\x1f\x7f\x01\x00", 9) + "X",
     {{1, 1, std::string("\x0b\x0c\x1c\x1d\x1e\x1f\x7f\x01\x00X", 10)}},
     1, 11},
    // A long run of characters wraps at every row end and scrolls at the bottom.
    {"LongRunWrapsRowByRowAndScrolls",
     csi("24;70H") + std::string(200, 'x') + "y",
     {{22, 69, " " + std::string(11, 'x')}, {23, 1, std::string(80, 'x')},
      {24, 1, std::string(80, 'x')}, {25, 1, std::string(29, 'x') + "y "}},
     25, 31},
    {"WrapCanBeTurnedOff",
     csi("?7l") + csi("1;79H") + "ABC" + csi("?7h") + "DE",
     {{1, 79, "AD"}, {2, 1, "E "}},
     2, 2},
    {"EightyDigitParameterIsClamped",
     csi(std::string(80, '9') + "C") + "X" + csi(std::string(80, '1') + ";3H") + "Y",
     {{1, 80, "X"}, {25, 3, "Y"}},
     25, 4},
    {"UnterminatedSequenceAtTheEnd", "AB" + csi("12;"), {{1, 1, "AB  "}}, 1, 3},
    {"LoneEscapeAtTheEnd", "AB\x1b", {{1, 1, "AB  "}}, 1, 3},
    {"TooManyParametersDropTheSequence",
     csi("1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;5H") + "X",
     {{1, 1, "X"}},
     1, 2},
    {"UnknownSequencesAreDropped",
     "A" + csi("6n") + "B\x1b(BC\x1b" "cD" + csi("2 D") + "E" + csi("=3h") + "F" + csi("1:2m") + "G",
     {{1, 1, "ABCDEFG "}},
     1, 8},
    {"HighByteAbandonsASequenceAndIsDrawn",
     csi("1") + "\xdb" + "X",
     {{1, 1, "\xdbX"}},
     1, 3},
    {"SubstituteEndsTheDrawing",
     "AB\x1a" + csi("2J") + "SAUCE00",
     {{1, 1, "AB" + std::string(78, ' ')}, {2, 1, blank_row()}},
     1, 3},
    {"SubstituteEndsEvenInsideASequence", "AB" + csi("5\x1a") + "HX", {{1, 1, "AB "}}, 1, 3},

    // OSC and DCS strings (titles, hyperlinks, fonts, sixel pictures) are dropped whole.
    {"OscTitleEndsAtBel", hex("1b5d303b540758"), {{1, 1, "X   "}}, 1, 2},
    {"DcsEndsAtStringTerminator", hex("1b50711b5c58"), {{1, 1, "X  "}}, 1, 2},
    {"OscHyperlinkAroundText",
     "\x1b]8;;https://example.org/\xc3\xa9t\xc3\xa9\x1b\\LINK\x1b]8;;\x1b\\!",
     {{1, 1, "LINK!  "}},
     1, 6},
    {"SosPmAndApcStrings",
     "\x1bXsos\x1b\\A\x1b^pm\aB\x1b_apc\x1b\\C",
     {{1, 1, "ABC  "}},
     1, 4},
    {"ControlsInsideAStringDoNothing",
     "\x1b]0;a\r\nb\b\t\x0c\xdb\x07X",
     {{1, 1, "X "}, {2, 1, "  "}},
     1, 2},
    {"AnEscapeEndsAStringAndStartsASequence",
     "\x1bPq#0;2;0;0;0" + csi("31m") + "X",
     {{1, 1, "X", 0x04}},
     1, 2},
    {"AStringWithoutItsEndRunsToTheEndOfData",
     "AB\x1b]0;" + std::string(100000, 'x') + "\r\n\xdb\x9b" "5;5HY",
     {{1, 1, "AB  "}, {2, 1, "  "}},
     1, 3},
    {"ABracketAfterAnIntermediateIsNoString", "\x1b(]X", {{1, 1, "X "}}, 1, 2},

    // 256-colour and 24-bit colours take all their numbers and show the nearest PC colour.
    {"Index5IsMagentaNotBlink", hex("1b5b33383b353b356d58"), {{1, 1, "X", 0x05, 'n'}}, 1, 2},
    // 0;9;9 is nearest to black: the red goes because a colour replaced it, not a reset.
    {"RgbKeepsTheCodesAroundIt",
     hex("1b5b33316d1b5b33383b323b303b393b396d58") + csi("44;1m") + csi("38;2;0;99;99m") + "Y" +
         csi("38;2;255;255;85;5m") + "Z",
     {{1, 1, "X", 0x00}, {1, 2, "Y", 0x18}, {1, 3, "Z", 0x9E, 'b'}},
     1, 4},
    {"PaletteIndexes",
     csi("38;5;9m") + "a" + csi("38;5;196m") + "b" + csi("38;5;244m") + "c" + csi("38;5;16m") +
         "d" + csi("38;5;231m") + "e" + csi("38;5;4m") + "f" + csi("38;5;300m") + "g",
     {{1, 1, "a", 0x0C}, {1, 2, "b", 0x04}, {1, 3, "c", 0x07}, {1, 4, "d", 0x00},
      {1, 5, "e", 0x0F}, {1, 6, "f", 0x01}, {1, 7, "g", 0x01}},
     1, 8},
    {"BackgroundsOfBothForms",
     csi("48;2;0;0;255m") + "a" + csi("48;5;2m") + "b" + csi("48;5;12m") + "c" + csi("0m") + "d",
     {{1, 1, "a", 0x17, 'n'}, {1, 2, "b", 0x27, 'n'}, {1, 3, "c", 0x97, 'i'}, {1, 4, "d", 0x07}},
     1, 5},
    {"ACodeCutShortChangesNothing",
     csi("32m") + csi("38;5m") + "a" + csi("38;2;1;2m") + "b" + csi("48m") + "c" + csi("38;7;1m") + "d",
     {{1, 1, "abc", 0x02}, {1, 4, "d", 0x0A}},
     1, 5},
    {"TrueColourT",
     csi("1;255;0;0t") + "a" + csi("0;0;0;170t") + "b" + csi("1;255;85;85t") + "c" +
         csi("8;25;80t") + "d" + csi("2;9;9;9t") + "e",
     {{1, 1, "a", 0x04}, {1, 2, "b", 0x14}, {1, 3, "cde", 0x1C}},
     1, 6},

    // iCE colours: the blink bit gives a bright background.
    {"IceModeOnAndOff",
     csi("?33h") + csi("5;44m") + "X" + csi("?33l") + "Y",
     {{1, 1, "X", 0x97, 'i'}, {1, 2, "Y", 0x97, 'b'}},
     1, 3},
    {"SauceRecordAsksForIce",
     csi("5;41m") + "X" + csi("2;1H") + csi("K") + csi("?33l") + "Y",
     {{1, 1, "X", 0xC7, 'i'}, {2, 1, "Y", 0xC7, 'b'}, {2, 2, " ", 0xC7, 'i'}, {2, 80, " ", 0xC7, 'i'}},
     2, 2, 0, true},
    {"ErasingInIceModeLeavesBrightBlanks",
     csi("?33h") + csi("1;5;32;42m") + csi("2J") + csi("25;80H") + "Z",
     {{1, 1, blank_row(), 0xAA, 'i'}, {24, 80, "Z", 0xAA, 'i'}, {25, 1, blank_row(), 0xAA, 'i'}},
     25, 1},

    // The bright colour codes draw the bright eight.
    {"BrightForegroundsAndBackgrounds",
     csi("91m") + "R" + csi("31m") + "r" + csi("104m") + "B" + csi("44m") + "b" + csi("97;100m") +
         "W" + csi("39;49m") + "n",
     {{1, 1, "R", 0x0C}, {1, 2, "r", 0x04}, {1, 3, "B", 0x94, 'i'}, {1, 4, "b", 0x14, 'n'},
      {1, 5, "W", 0x8F, 'i'}, {1, 6, "n", 0x07, 'n'}},
     1, 7},
    {"BrightBackgroundThatBlinksBlinks",
     csi("5;101m") + "X" + csi("25m") + "Y",
     {{1, 1, "X", 0xC7, 'b'}, {1, 2, "Y", 0xC7, 'i'}},
     1, 3},
    {"BoldStaysAcrossPlainColoursButNotBrightCodes",
     csi("1;31m") + "a" + csi("32m") + "b" + csi("0;93m") + "c" + csi("22m") + "d" + csi("33m") + "e",
     {{1, 1, "a", 0x0C}, {1, 2, "b", 0x0A}, {1, 3, "cd", 0x0E}, {1, 5, "e", 0x06}},
     1, 6},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Bytes, AnsiRender, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AnsiRenderer, StartsFromTheConsoleColourAndLeavesTheArtsColour) {
  ConsoleModel m;
  // Colour 14 is taken apart into colour 6 plus bold. Code 31 then replaces the 6 with 4 and
  // leaves bold alone, which gives 12, 0x0C.
  m.set_colour(14, 0);
  m.move_cursor(5, 5);
  m.draw_ansi("X" + csi("31m") + "Y");
  EXPECT_EQ(m.cell(5, 5).attr, 0x0E);
  EXPECT_EQ(m.cell(5, 6).attr, 0x0C);  // the colour changes, the brightness stays
  EXPECT_EQ(m.attr(), 0x0C);
  // The console's own write carries on at the cursor and in the colour that the art left behind.
  m.write("Z", false);
  EXPECT_EQ(m.cell(5, 7).attr, 0x0C);
}

// ESC [ ?33h stays on, like the caller's terminal, for later art and the console's own
// writes; a SAUCE record's iCE mode is its file's alone.
TEST(AnsiRenderer, IceModeOutlivesTheDrawingOnlyWhenTheArtSwitchedItOn) {
  ConsoleModel m;
  // Blink on a red background with the default foreground is 0x80 + 0x40 + 0x07 = 0xC7. The flag
  // sets the mode for drawing but not the terminal's own mode, which is the one written back to
  // the model.
  m.draw_ansi(csi("5;41m") + "A", true);
  EXPECT_FALSE(m.ice_colours());
  // No colour code is needed here: the attribute 0xC7 is still in the model from the drawing
  // before.
  m.draw_ansi(csi("?33h") + "B");
  EXPECT_TRUE(m.ice_colours());
  m.draw_ansi("C");
  m.write("D", false);
  // Four ways into the same look: the SAUCE flag, the sequence itself, the mode kept for later
  // art, and the console's own write. Background 12 is red, 4, with bit 7 counted as its bright
  // bit, 8.
  for (int col = 1; col <= 4; ++col) {
    EXPECT_EQ(m.cell(1, col).attr, 0xC7) << col;
    EXPECT_EQ(m.cell(1, col).background(), 12) << col;
  }
  // The attribute is unchanged, so bit 7 now means blink for this new cell.
  m.draw_ansi(csi("?33l") + "E");
  EXPECT_FALSE(m.ice_colours());
  EXPECT_TRUE(m.cell(1, 5).blinks());
  EXPECT_EQ(m.cell(1, 1).background(), 12) << "cells keep the mode they were drawn in";
}

TEST(AnsiRenderer, IgnoresTheViewRegion) {
  ConsoleModel m;
  m.set_view(1, 23);
  // The Z fills the last cell and scrolls: TOP leaves the screen, S goes from row 24 to 23, B from
  // 25 to 24. Had the scroll been held to the view, S and B would have stayed where they were.
  m.draw_ansi(csi("1;1H") + "TOP" + csi("24;1H") + "S" + csi("25;1H") + "B" + csi("25;80H") + "Z");
  // The bottom-right cell scrolled all 25 rows, the status rows included.
  EXPECT_EQ(m.row_text(1).substr(0, 3), "   ");
  EXPECT_EQ(m.cell(23, 1).ch, 'S');
  EXPECT_EQ(m.cell(24, 1).ch, 'B');
  EXPECT_EQ(m.cell(24, 80).ch, 'Z');
  EXPECT_EQ(m.view_top(), 1);
  EXPECT_EQ(m.view_bottom(), 23);
}

TEST(AnsiRenderer, APendingConsoleWrapHappensBeforeTheArt) {
  ConsoleModel m;
  // The row is exactly full. If the art started from column 80, its X would replace the last dash.
  m.write(std::string(80, '-'), false);
  m.draw_ansi("X");
  EXPECT_EQ(m.cell(1, 80).ch, '-');
  EXPECT_EQ(m.cell(2, 1).ch, 'X');
}

// Random streams rich in escape-sequence bytes must never leave the grid or hang.
TEST(AnsiRenderer, SurvivesRandomSequences) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes from the embedded zero on, which a plain literal would lose.
  // Repeated characters come up more often, so sequences form frequently. Byte 26 must stay out,
  // as it would end the drawing early, and so must the bytes that open a string after ESC, which
  // would swallow what follows.
  const std::string alphabet =
      "\x1b\x1b\x1b[[[;;;??0123456789HfABCDJKmsuhl\r\n\b\t\a x\xdb\x7f\x00\x0c"s;
  // A fixed seed gives the same stream on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on.
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps (the lowest just alternates),
    // so they are shifted out before the remainder is taken.
    bytes += alphabet[(seed >> 8) % alphabet.size()];
  }
  ConsoleModel m;
  m.draw_ansi(bytes);
  EXPECT_GE(m.cursor_row(), 1);
  EXPECT_LE(m.cursor_row(), kRows);
  EXPECT_GE(m.cursor_col(), 1);
  EXPECT_LE(m.cursor_col(), kCols);
  // The random stream may stop inside a sequence, but a new drawing starts in plain text. The
  // reset comes before the clear because erased cells take the current attribute, and the clear
  // also homes the cursor, so the text lands in row 1.
  m.draw_ansi(csi("0m") + csi("2J") + "ok");
  EXPECT_EQ(m.row_text(1).substr(0, 3), "ok ");
  EXPECT_EQ(m.cell(1, 1).attr, 0x07);
}

// Fed in two pieces cut anywhere, a terminal ends with the cells, cursor, colour and
// mode that the whole gives: a sequence, a string or a saved cursor cut in two carries
// over the cut. render_ansi alone, drawing each piece afresh, would not.
TEST(AnsiTerminal, PiecesCutAnywhereDrawAsTheWhole) {
  // Built from state that a model's cursor and attribute cannot carry: a saved cursor, bright
  // codes (which would come back as bold), reverse, autowrap switched off, and an open string.
  // Index 202 is 255,95,0, equally far (7325) from PC colours 6 and 12, and the lower one wins.
  // With autowrap off, the last ten '+' pile up in column 80, where the 'e' of "end" then replaces
  // them and wraps.
  const std::string art = csi("2J") + csi("5;10H") + csi("s") + csi("104;97m") + "bright" + csi("7m") + "rev\r\n" +
                          "\x1b]8;;https://example.org/\x07link\x1b]8;;\x1b\\" + csi("u") + csi("B") + csi("38;5;202m") +
                          "cube" + csi("?33h") + csi("5;41m") + "ice" + std::string(70, '=') + "\r\n" + csi("?7l") +
                          std::string(90, '+') + csi("?7h") + csi("0m") + "end";
  ConsoleModel whole;
  // The temporary terminal is gone after this statement; its result stays in the model, which it
  // only refers to.
  AnsiTerminal(whole).feed(art);
  // Both ends are included, so an empty first or second piece must change nothing. substr()
  // accepts a start equal to the size and returns an empty string.
  for (std::size_t cut = 0; cut <= art.size(); ++cut) {
    ConsoleModel m;
    AnsiTerminal t(m);
    t.feed(art.substr(0, cut));
    t.feed(art.substr(cut));
    // Folded into one flag, so a bad cut reports one failure with its position and not up to 2000
    // differing cells.
    bool same = m.cursor_row() == whole.cursor_row() && m.cursor_col() == whole.cursor_col() &&
                m.attr() == whole.attr() && m.ice_colours() == whole.ice_colours();
    for (int row = 1; row <= kRows && same; ++row)
      for (int col = 1; col <= kCols && same; ++col) same = m.cell(row, col) == whole.cell(row, col);
    EXPECT_TRUE(same) << "cut at " << cut;
  }
  // A character in column 80 wraps at once; the next byte clears the mark.
  ConsoleModel m;
  // Declared after the model it draws into, so it is destroyed first.
  AnsiTerminal t(m);
  t.feed(std::string(80, 'a'));
  EXPECT_TRUE(t.just_wrapped());
  // Starts in column 1 of row 2 and ends with the cursor on column 80, one character short of the
  // wrap.
  t.feed(std::string(79, 'b'));
  EXPECT_FALSE(t.just_wrapped());
  t.feed("b");
  EXPECT_TRUE(t.just_wrapped());
  // Draws nothing and moves nothing, yet clears the mark, since the mark speaks of the very last
  // byte fed.
  t.feed(csi("0m"));
  EXPECT_FALSE(t.just_wrapped());
}

}  // namespace
}  // namespace bx
