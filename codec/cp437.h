// Code page 437 as the PC's screen drew it, and back: the console view paints each
// CP437 byte as its Unicode glyph, and keys typed as UTF-8 become CP437 bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// The glyph of a CP437 byte: 0x20-0x7E are ASCII, 0x80-0xFF follow Unicode's CP437
// table, 0x01-0x1F and 0x7F are the PC's graphics glyphs (smileys, arrows, ...), and
// 0x00 is a blank.
char32_t cp437_to_unicode(std::uint8_t byte);

// The printable CP437 byte (0x20-0x7E, 0x80-0xFF) showing this code point, or nothing.
// The graphics glyphs of the control bytes never map back, so a typed arrow glyph can
// not turn into a control key.
std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point);

// What the bytes at the front of a UTF-8 stream make: a whole character of `length`
// bytes, a byte that cannot start or continue one (kInvalid, length 1: the bytes after
// it are tried again), or the start of a character whose other bytes have not come yet.
// Overlong forms, surrogates and values past U+10FFFF are invalid.
struct Utf8Step {
  enum Kind { kChar, kInvalid, kIncomplete } kind;
  std::size_t length = 0;
  char32_t code_point = 0;
};
Utf8Step utf8_step(std::string_view bytes);

// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace bx
