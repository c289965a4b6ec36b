/*
 * Builds records with sauce_record(), passes them through read_sauce() and asks ice_colours()
 * about the result, so finding a record and judging its flags are checked as one path.
 */
#include "codec/sauce.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sauce_record.h"

namespace bx {
namespace {

using test::sauce_record;

// read_sauce() counts its field offsets from the start of the last 128 bytes, so a helper record
// of another size would upset the rows below.
TEST(Sauce, RecordSizeIsExact) { EXPECT_EQ(sauce_record(1, 1, 0).size(), kSauceRecordBytes); }

TEST(Sauce, ReadsTheFlagsAndTellsIceColours) {
  // Flags 0x1E leave bit 0 clear, hence no iCE colours. "XAUCE00" replaces seven bytes, keeping
  // the size at 128 so that only the name check can fail.
  struct Case {
    const char* name;
    std::string after_eof;
    bool found;
    bool ice;
  } cases[] = {
      {"ANSI art in non-blink mode", sauce_record(1, 1, 0x01), true, true},
      {"ANSI art that blinks", sauce_record(1, 1, 0x00), true, false},
      {"other flag bits alone", sauce_record(1, 1, 0x1E), true, false},
      {"ASCII art in non-blink mode", sauce_record(1, 0, 0x01), true, true},
      {"binary text in non-blink mode", sauce_record(5, 0, 0x01), true, true},
      {"RIP script: the bit means nothing", sauce_record(1, 3, 0x01), true, false},
      {"a bitmap: the bit means nothing", sauce_record(2, 0, 0x01), true, false},
      {"a comment block before the record",
       "COMNT" + std::string(64, 'c') + sauce_record(1, 1, 0x01), true, true},
      {"one byte short", sauce_record(1, 1, 0x01).substr(1), false, false},
      {"nothing after the byte 26", "", false, false},
      {"no SAUCE where the record begins", "XAUCE00" + sauce_record(1, 1, 1).substr(7), false, false},
      {"a record not at the very end", sauce_record(1, 1, 0x01) + "\r\n", false, false},
  };
  for (const Case& c : cases) {
    const auto sauce = read_sauce(c.after_eof);
    EXPECT_EQ(sauce.has_value(), c.found) << c.name;
    // has_value() must come first, as it keeps an empty optional from being dereferenced; rows
    // without a record therefore expect false.
    EXPECT_EQ(sauce.has_value() && sauce->ice_colours(), c.ice) << c.name;
  }
}

}  // namespace
}  // namespace bx
