// What the sysop's tools say about art, against the door's own renderer: where a screen
// draws over itself for the caller, where it steps down like stairs, where it draws on
// row 1, what its SAUCE record asks that only the console reads, and the prepared copy.
#include "admin/art.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/sauce_record.h"

namespace bx::admin {
namespace {

const std::string kClear = "\x1b[2J";

std::string row(char c, std::size_t n) { return std::string(n, c); }

std::string ice_record() { return "\x1a" + test::sauce_record(1, 1, 0x01); }

TEST(AdminArt, LinesThatDrawOverEachOtherOnTheCallersTerminal) {
  struct Case {
    const char* name;
    std::string art;
    std::optional<int> wrong;  // first line drawn wrong for the caller
    std::optional<int> stair;  // first line that steps down without going back to column 1
    bool console_kept;         // the copy draws on the console as the original did
  } cases[] = {
      {"CR LF lines that do not place themselves", kClear + "\x1b[2;1Hone\r\ntwo\r\nthree\r\n", 2, {}, true},
      {"each line placed by a cursor position", kClear + "\x1b[2;1Hone\r\n\x1b[3;1Htwo\r\n\x1b[4;1Hthree\r\n", {},
       {}, true},
      {"rows of 80 columns with no line end wrap by themselves", kClear + "\x1b[2;1H" + row('a', 80) + row('b', 80),
       {}, {}, true},
      // The console wraps at once after column 80 and then takes the CR LF as a line of
      // its own; the caller's CR alone does not.
      {"rows of 80 columns ended by CR LF", kClear + "\x1b[2;1H" + row('a', 80) + "\r\n" + row('b', 80) + "\r\n", 2,
       {}, true},
      // LF alone: both sides step down from where the last line ended; the copy starts
      // each line at column 1 on both.
      {"LF-only art", kClear + "\x1b[2;1Hone\ntwo\nthree\n", {}, 1, false},
      {"LF-only art whose lines place themselves", kClear + "\x1b[2;1Hone\n\x1b[3;1Htwo\n", {}, {}, true},
      {"CR CR LF lines", kClear + "\x1b[2;1Hone\r\r\ntwo\r\r\nthree\r\r\n", 3, {}, true},  // line 2 is empty
      {"a shorter line over a longer one", kClear + "\x1b[2;1Hlonger line\r\nshort\r\n", 2, {}, true},
      {"art after the end mark is not drawn", kClear + "\x1b[2;1Hone\r\n\x1a" + "two\r\nthree\r\n", {}, {}, true},
      // A line that moves the cursor up relies on the line before it having moved down.
      {"a line that moves up from where the last line ended", kClear + "\x1b[3;1Hone\r\n\x1b[Atwo\r\n", 2, {}, true},
      // The caller's terminal keeps its state from line to line, as the console does.
      {"a cursor saved on an earlier line", kClear + "\x1b[5;10H\x1b[sone\r\n\x1b[u\x1b[Btwo\r\n", {}, {}, true},
      {"a bright background carried across a line end", kClear + "\x1b[2;1H\x1b[104mblue\r\n\x1b[3;1Hmore\r\n", {},
       {}, true},
      {"reverse carried across a line end, then a new foreground",
       kClear + "\x1b[2;1H\x1b[7;44mrev\r\n\x1b[3;1H\x1b[32mgreen\r\n", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_line_drawn_wrong(c.art), c.wrong);
    EXPECT_EQ(first_stair_step(c.art), c.stair);
    const std::string copy = prepared_art(c.art);
    EXPECT_EQ(same_cells(local_view(copy), local_view(c.art)), c.console_kept);
    EXPECT_TRUE(same_cells(caller_view(copy), local_view(copy)));
    EXPECT_EQ(first_line_drawn_wrong(copy), std::nullopt);
    EXPECT_EQ(first_stair_step(copy), std::nullopt);
  }
}

TEST(AdminArt, PreparedCopyTurnsEachLineEndAndKeepsEverythingElse) {
  const std::string sauce = "\x1aSAUCE00 title\r\nwith its own CR LF";
  EXPECT_EQ(prepared_art("a\r\nb\rc\nd\n\r\r\ne\r\r\n" + sauce), "a\n\rb\rc\n\rd\n\r\n\re\n\r" + sauce);
  EXPECT_EQ(prepared_art(""), "");
  // The door reads the copy as one line that carries the file's own line ends.
  EXPECT_TRUE(same_cells(caller_view(prepared_art("x\r\ny\r\n")), local_view("x\r\ny\r\n")));

  // iCE colours: the caller's terminal gets its own switch, on at the start, off at the end.
  const std::string ice_art = kClear + "\x1b[2;1H\x1b[5;44mbright\r\n";
  const std::string ice_copy = prepared_art(ice_art + ice_record());
  // Blinking stays off at the end: the door switches it on again when it shows the next screen.
  EXPECT_EQ(ice_copy, "\x1b[?33h\x1b[?35h" + kClear + "\x1b[2;1H\x1b[5;44mbright\n\r\x1b[?33l" + ice_record());
  EXPECT_EQ(prepared_art(ice_copy), ice_copy) << "preparing twice adds a second switch";
  const std::string older_copy = "\x1b[?33h\x1b[?35h" + kClear + "x\n\r\x1b[?33l\x1b[?35l" + ice_record();
  EXPECT_EQ(prepared_art(older_copy), "\x1b[?33h\x1b[?35h" + kClear + "x\n\r\x1b[?33l" + ice_record())
      << "a copy that switched blinking on at its own end";
  // Bright backgrounds the art switches on and never off are switched off at its end.
  EXPECT_EQ(prepared_art("\x1b[?33h\x1b[5;41mon\r\n"), "\x1b[?33h\x1b[5;41mon\n\r\x1b[?33l");
  EXPECT_EQ(prepared_art("\x1b[?33hon\x1b[?33l\r\n"), "\x1b[?33hon\x1b[?33l\n\r");
  // A record without the byte 26 before it gets one; its comment block stays with it.
  const std::string record = test::sauce_record(1, 1, 0);
  EXPECT_EQ(prepared_art("art\r\n" + record), "art\n\r\x1a" + record);
  std::string commented = record;
  commented[104] = 1;
  const std::string comment = "COMNT" + std::string(64, 'c');
  EXPECT_EQ(prepared_art("art\r\n" + comment + commented), "art\n\r\x1a" + comment + commented);
}

// A sysop may prepare a copy again (or prepare everything in a folder twice): the second
// run must change nothing, whatever mix of line ends the art has.
TEST(AdminArt, PreparingTwiceIsPreparingOnce) {
  // A blank line: two CR LF, never LF CR LF CR taken for CR, LF CR, LF.
  EXPECT_EQ(prepared_art("a\r\n\r\nb\r\n"), "a\n\r\n\rb\n\r");
  EXPECT_EQ(prepared_art("a\n\r\n\rb\n\r"), "a\n\r\n\rb\n\r");

  std::vector<std::pair<std::string, std::string>> corpus;  // name, bytes
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* dir : {BALLOTRIX_DEMO_DIR, BALLOTRIX_SOURCE_DIR "/fuzz/corpus"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) corpus.emplace_back(e.path().string(), read(e.path()));
  ASSERT_GT(corpus.size(), 50u);
  // Every mix of text, CR and LF up to seven bytes, plain, as iCE art by its SAUCE record
  // and with bright backgrounds switched on by the art itself.
  std::vector<std::string> mixes = {""};
  for (std::size_t at = 0; at < mixes.size(); ++at)
    if (mixes[at].size() < 7)
      for (char c : {'x', '\r', '\n'}) mixes.push_back(mixes[at] + c);
  const std::string bright = kClear + "\x1b[5;44m";
  for (const std::string& m : mixes) {
    corpus.emplace_back("mix", bright + m);
    corpus.emplace_back("iCE mix", bright + m + ice_record());
    corpus.emplace_back("?33h mix", "\x1b[?33h" + bright + m);
  }
  int differ = 0;
  for (const auto& [name, bytes] : corpus) {
    const std::string once = prepared_art(bytes);
    if (prepared_art(once) != once && ++differ <= 5)
      ADD_FAILURE() << name << ": a second run changes the copy of " << ::testing::PrintToString(bytes);
    if (name.ends_with("mix") && first_line_drawn_wrong(once)) ADD_FAILURE() << name << ": " << ::testing::PrintToString(bytes);
  }
  EXPECT_EQ(differ, 0);
}

TEST(AdminArt, WhatOnlyTheConsoleReadsAndWhatTheCallersTerminalKeeps) {
  const std::string ice_art = kClear + "\x1b[2;1H\x1b[5;44mbright\r\n";
  const std::string plain_art = kClear + "\x1b[2;1H\x1b[44mnothing blinks\r\n";
  // The SAUCE record's iCE colours reach only the console.
  EXPECT_TRUE(needs_ice_switch(ice_art + ice_record()));
  EXPECT_FALSE(needs_ice_switch(ice_art + "\x1a" + test::sauce_record(1, 1, 0)));
  EXPECT_FALSE(needs_ice_switch(plain_art + ice_record())) << "no blink bit: both sides look the same";
  EXPECT_FALSE(needs_ice_switch("\x1b[?33h" + ice_art + ice_record())) << "the art switches them on itself";
  EXPECT_FALSE(needs_ice_switch(prepared_art(ice_art + ice_record())));

  // Bright backgrounds switched on and never off stay on for every later screen.
  EXPECT_EQ(ice_left_on("one\r\n\x1b[?33h\x1b[5;41mtwo\r\n"), 2);
  EXPECT_EQ(ice_left_on("\x1b[?33hone\r\ntwo\x1b[?33l\r\n"), std::nullopt);
  EXPECT_EQ(ice_left_on(ice_art + ice_record()), std::nullopt) << "the record is no switch of the caller's";
  EXPECT_EQ(ice_left_on(prepared_art(ice_art + ice_record())), std::nullopt);

  // A record with no byte 26 before it is drawn as text.
  EXPECT_EQ(sauce_without_end_mark("one\r\ntwo\r\n" + test::sauce_record(1, 1, 0)), 3);
  EXPECT_EQ(sauce_without_end_mark("one\r\n\x1a" + test::sauce_record(1, 1, 0)), std::nullopt);
  EXPECT_EQ(sauce_without_end_mark("one\r\n"), std::nullopt);

  // Full rows followed by a line end, counted; one that ends the art draws nothing after.
  const auto rows = full_rows_with_line_ends("top\r\n" + row('a', 80) + "\r\n" + row('b', 80) + "\nmid\r\n" +
                                             row('c', 79) + "\r\n" + row('d', 80) + "\r\n");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->first_line, 2);
  EXPECT_EQ(rows->count, 2);
  EXPECT_EQ(full_rows_with_line_ends(row('a', 80) + row('b', 80) + "end\r\n"), std::nullopt);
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
      {"row 1 drawn through a cursor saved on an earlier line", kClear + "\x1b[s\x1b[2;1Hone\r\n\x1b[uTop\r\n", 2},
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
