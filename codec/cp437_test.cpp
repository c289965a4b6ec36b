#include "codec/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace bx {
namespace {

struct Glyph {
  std::uint8_t byte;
  char32_t code_point;
  const char* utf8;
};

// A sample from every region of the table, box drawing and blocks included.
constexpr Glyph kGlyphs[] = {
    {0x00, U' ', " "},        {0x01, U'☺', "\u263A"}, {0x07, U'•', "\u2022"},
    {0x0F, U'☼', "\u263C"},   {0x1B, U'←', "\u2190"}, {0x1F, U'▼', "\u25BC"},
    {0x41, U'A', "A"},        {0x7E, U'~', "~"},      {0x7F, U'⌂', "\u2302"},
    {0x80, U'Ç', "\u00C7"},   {0x82, U'é', "\u00E9"}, {0x9E, U'₧', "\u20A7"},
    {0xAE, U'«', "\u00AB"},   {0xAF, U'»', "\u00BB"}, {0xB0, U'░', "\u2591"},
    {0xB2, U'▓', "\u2593"},   {0xB3, U'│', "\u2502"}, {0xBA, U'║', "\u2551"},
    {0xBF, U'┐', "\u2510"},   {0xC4, U'─', "\u2500"}, {0xC5, U'┼', "\u253C"},
    {0xC9, U'╔', "\u2554"},   {0xCD, U'═', "\u2550"}, {0xD8, U'╪', "\u256A"},
    {0xDA, U'┌', "\u250C"},   {0xDB, U'█', "\u2588"}, {0xDC, U'▄', "\u2584"},
    {0xDD, U'▌', "\u258C"},   {0xDF, U'▀', "\u2580"}, {0xE1, U'ß', "\u00DF"},
    {0xE3, U'π', "\u03C0"},   {0xF9, U'∙', "\u2219"}, {0xFA, U'·', "\u00B7"},
    {0xFE, U'■', "\u25A0"},   {0xFF, 0x00A0, "\u00A0"},
};

TEST(Cp437, GlyphsOfSampleBytes) {
  for (const Glyph& g : kGlyphs) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{g.byte});
    EXPECT_EQ(cp437_to_unicode(g.byte), g.code_point);
    std::string utf8;
    append_utf8(utf8, cp437_to_unicode(g.byte));
    EXPECT_EQ(utf8, g.utf8);
  }
}

// A slip in the table shows as a code point used twice or as a byte that does not come
// back from its own glyph.
TEST(Cp437, PrintableBytesAreDistinctAndComeBack) {
  std::set<char32_t> seen;
  for (int b = 0x01; b <= 0xFF; ++b) {
    char32_t cp = cp437_to_unicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(cp).second) << "duplicate glyph for byte " << b;
    bool printable = (b >= 0x20 && b <= 0x7E) || b >= 0x80;
    if (printable) {
      EXPECT_EQ(unicode_to_cp437(cp), std::optional<std::uint8_t>(b)) << "byte " << b;
    }
  }
}

TEST(Cp437, ControlGlyphsAndForeignCharactersDoNotMapBack) {
  const char32_t unmapped[] = {
      U'☺', U'♥', U'↑', U'→', U'⌂', U'€', U'Ł', U'\u2603', 0x1F600,  // no printable byte
      0x00, 0x0D, 0x1B, 0x7F,                                         // control bytes
  };
  for (char32_t cp : unmapped)
    EXPECT_EQ(unicode_to_cp437(cp), std::nullopt) << "U+" << std::hex << std::uint32_t{cp};
}

TEST(Cp437, Utf8OfEveryLength) {
  struct Case {
    char32_t cp;
    const char* utf8;
  };
  for (const Case& c : {Case{U'a', "a"}, Case{0x00E9, "\xC3\xA9"}, Case{0x2588, "\xE2\x96\x88"},
                        Case{0x1F600, "\xF0\x9F\x98\x80"}, Case{0xD800, "\xEF\xBF\xBD"}}) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.utf8) << "U+" << std::hex << std::uint32_t{c.cp};
  }
}

// The one UTF-8 decoder of the door: the sysop's keyboard and a UTF-8 caller both use it.
TEST(Cp437, Utf8StepsAtTheFrontOfAStream) {
  struct Case {
    const char* bytes;
    Utf8Step::Kind kind;
    std::size_t length;
    char32_t cp;
  };
  const Case cases[] = {
      {"a\xC3", Utf8Step::kChar, 1, U'a'},
      {"\xC3\xA9x", Utf8Step::kChar, 2, 0x00E9},
      {"\xE2\x96\x88", Utf8Step::kChar, 3, 0x2588},
      {"\xF4\x8F\xBF\xBF", Utf8Step::kChar, 4, 0x10FFFF},
      {"\xE2\x96", Utf8Step::kIncomplete, 0, 0},
      {"\xF0\x9F\x98", Utf8Step::kIncomplete, 0, 0},
      {"\xC0\xAF", Utf8Step::kInvalid, 1, 0},          // overlong '/'
      {"\xE0\x80\xAF", Utf8Step::kInvalid, 1, 0},     // overlong, three bytes
      {"\xED\xA0\x80", Utf8Step::kInvalid, 1, 0},     // a surrogate
      {"\xF4\x90\x80\x80", Utf8Step::kInvalid, 1, 0},  // past U+10FFFF
      {"\x80", Utf8Step::kInvalid, 1, 0},               // a lone continuation byte
      {"\xC3" "a", Utf8Step::kInvalid, 1, 0},              // broken off: 'a' is tried again
      {"\xFF", Utf8Step::kInvalid, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    Utf8Step u = utf8_step(c.bytes);
    EXPECT_EQ(u.kind, c.kind);
    EXPECT_EQ(u.length, c.length);
    EXPECT_EQ(u.code_point, c.cp);
  }
}

}  // namespace
}  // namespace bx
