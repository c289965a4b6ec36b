/*
 * Checks the conversion between CP437 and UTF-8 in both directions. Fixed samples go through
 * encode(), each of the 256 byte values goes out and back, and typed text is decoded whole and one
 * byte at a time. The last test cuts characters off between two reads.
 */
#include "codec/utf8_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/cp437.h"

namespace bx {
namespace {

TEST(Utf8Codec, SendsGlyphsAndLeavesControlBytesAndSequencesAlone) {
  struct Case {
    const char* name;
    std::string cp437;
    std::string utf8;
  };
  // Some literals are written in two parts because a hex escape takes in every hex digit after it:
  // \xAE directly before "caf" would swallow all three letters.
  const Case cases[] = {
      {"a frame corner, a line and a block", "\xC9\xCD\xBB\xDB", "╔═╗█"},
      {"guillemets and accents", "\xAE" "caf\x82\xAF", "«café»"},
      {"escape sequences and control bytes", "\x1b[1;33m\r\n\x07\x0c\x1b[23;01H\x7F",
       "\x1b[1;33m\r\n\x07\x0c\x1b[23;01H\x7F"},
      {"a colour then art", "\x1b[0;31m\xB0\xB1\xB2", "\x1b[0;31m░▒▓"},
      {"byte 255 is a no-break space", "\xFF", "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Codec::encode(c.cp437), c.utf8) << c.name;
}

TEST(Utf8Codec, EveryByteComesBackFromItsOwnGlyph) {
  // One decoder serves all values, so a glyph that left bytes behind would also spoil the next
  // one.
  Utf8Codec codec;
  for (int v = 0; v < 256; ++v) {
    std::string one(1, static_cast<char>(v));
    EXPECT_EQ(codec.decode(Utf8Codec::encode(one)), one) << "byte " << v;
  }
}

TEST(Utf8Codec, TypedCharactersBecomeCp437WholeOrSplit) {
  struct Case {
    const char* name;
    std::string typed;
    std::string cp437;
  };
  const Case cases[] = {
      {"ASCII and Enter", "Ada 7\r", "Ada 7\r"},
      {"accented letters", "Zoë, café", "Zo\x89, caf\x82"},
      {"a character with no CP437 form is dropped", "a€b😀c☺", "abc"},
      {"bytes that are not UTF-8 are dropped", "a\xFF\x80\xC3" "b\xED\xA0\x80" "c", "abc"},
      {"an arrow key sequence is left alone", "\x1b[A\x1bOB", "\x1b[A\x1bOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Codec whole;
    EXPECT_EQ(whole.decode(c.typed), c.cp437);
    Utf8Codec split;
    std::string got;
    // For é the first call gets C3 and returns nothing; the second gets A9 and returns the byte
    // 82.
    for (char ch : c.typed) got += split.decode(std::string_view(&ch, 1));
    EXPECT_EQ(got, c.cp437);
  }
}

// A character cut off stays out until its last byte comes; nothing else is held.
TEST(Utf8Codec, ACharacterCutOffWaitsForItsOtherBytes) {
  Utf8Codec codec;
  EXPECT_EQ(codec.decode("x\xE2\x96"), "x");
  // E2 96 88 is U+2588, the full block, which is DB in CP437.
  EXPECT_EQ(codec.decode("\x88y"), "\xDBy");
  EXPECT_EQ(codec.decode("\xF0\x9F"), "");
  EXPECT_EQ(codec.decode("z"), "z") << "a broken-off start is dropped, the next byte kept";
}

}  // namespace
}  // namespace bx
