#include "booth/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "files/posix_file_system.h"
#include "ground/errors.h"
#include "support/error_of.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::ScratchDir;

std::string lines(int n, const std::string& text) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text + "\r\n";
  return out;
}

int load_error() {
  return test::error_of([] {
    PosixFileSystem here;
    load_catalogue(here);
  });
}

// What the menu shows for a line of plx.vot, and what it counts for.
TEST(Tally, FieldAndCountOfALine) {
  struct Case {
    std::string line;
    const char* field;
    Count count;
  } cases[] = {
      {"7", "7   ", 7},
      {"9999", "9999", 9999},
      {"  5 ", "  5 ", 5},
      {"abc", "abc ", 0},
      {"", "    ", 0},
      {"3 votes", "3 vo", 3},
      {"12 345", "12 3", 123},
      // Counts of five digits and more are shown and counted whole.
      {"12345", "12345", 12345},
      {"  10000 ", "10000", 10000},
      {"1234567890123", "1234567890123", 1234567890123},
      {"12345x", "1234", 1234},
      // Up to the widest count the store writes as digits; a longer run is hostile and
      // gets the plain four characters, so the table row stays on the screen.
      {"999999999999999", "999999999999999", 999999999999999},
      {std::string(300, '9'), "9999", 9999},
  };
  for (const auto& c : cases) {
    TallyFields fields;
    fields.fill("0");
    fields[4] = tally_field(c.line);
    EXPECT_EQ(fields[4], c.field) << '"' << c.line << '"';
    EXPECT_EQ(counts_of(fields)[4], c.count) << '"' << c.line << '"';
  }
}

// Only a whole number from 1 to 10 names a screen; a screen number is never made of
// anything else.
TEST(Tally, OnlyAWholeNumberFromOneToTenNamesAScreen) {
  const struct {
    double value;
    int screen;  // 0: none
  } cases[] = {{1, 1}, {10, 10}, {3.0, 3}, {0, 0}, {11, 0}, {2.5, 0}, {-3, 0}, {1e300, 0}};
  for (const auto& c : cases) {
    const std::optional<ScreenNumber> named = ScreenNumber::named_by(c.value);
    EXPECT_EQ(named ? named->number() : 0, c.screen) << c.value;
  }
  for (const int n : {0, 11, -1}) EXPECT_THROW(ScreenNumber{n}, std::out_of_range) << n;
  EXPECT_EQ(with_vote(Counts{}, 10)[9], Count(1));
}

TEST(Catalogue, LoadsNamesAsReadAndDescriptionsAtForty) {
  ScratchDir dir;
  std::string lst = "  spaced name.ans  \r\n\r\n" + lines(8, "s.ans");
  lst += std::string(45, 'd') + "\r\nabc\r\n" + lines(8, "desc");
  dir.write("plx.lst", lst + "line 21\r\n");
  dir.write("plx.vot", lines(10, "1") + "line 11\r\n");
  PosixFileSystem here;
  const Catalogue c = load_catalogue(here);
  EXPECT_EQ(c.screens[0].file, "  spaced name.ans  ");
  EXPECT_EQ(c.screens[1].file, "");
  EXPECT_EQ(c.screens[0].description, std::string(40, 'd'));
  EXPECT_EQ(c.screens[1].description, "abc" + std::string(37, ' '));
  EXPECT_EQ(c.tally[9], "1   ");
}

TEST(Catalogue, MissingOrShortFilesFail) {
  struct Case {
    const char* name;
    int lst_lines, vot_lines;  // -1: the file is missing
    int number;
  } cases[] = {
      {"plx.lst missing", -1, 10, 53}, {"plx.lst of 19 lines", 19, 10, 62},
      {"plx.vot missing", 20, -1, 53}, {"plx.vot of 9 lines", 20, 9, 62},
      {"both whole", 20, 10, 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.lst_lines >= 0) dir.write("plx.lst", lines(c.lst_lines, "x"));
    if (c.vot_lines >= 0) dir.write("plx.vot", lines(c.vot_lines, "0"));
    EXPECT_EQ(load_error(), c.number) << c.name;
  }
}

TEST(Tally, StoreWritesShortestFormsAndBigCountsComeBackWhole) {
  ScratchDir dir;
  const Counts counts{10, 5, 0, 12345, 9999, 10000, Count::in_thousandths(2500), 1234567890, 1, 999999999999999};
  PosixFileSystem here;
  store_tally(here, counts);
  EXPECT_EQ(dir.read("plx.vot"),
            "10\r\n5\r\n0\r\n12345\r\n9999\r\n10000\r\n2.5\r\n1234567890\r\n1\r\n999999999999999\r\n");
  EXPECT_EQ(counts_of(read_tally(here)), counts);
  // Only the tally is left in the directory: the new file was renamed over the old.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace bx
