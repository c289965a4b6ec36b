/*
 * Makes board texts and system paths fit to show: shown() maps CP437 bytes to glyphs,
 * json_string() quotes its result, and shown_path() walks UTF-8 and escapes what must not be
 * drawn.
 */
#include "admin/shown.h"

#include <cstdint>

#include "codec/cp437.h"

namespace bx::admin {

std::string shown(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) append_utf8(out, cp437_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::string shown_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    const Utf8Step step = utf8_step(path);
    const char32_t c = step.code_point;
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    if (step.kind == Utf8Step::kChar && !control) {
      out.append(path.substr(0, step.length));
      path.remove_prefix(step.length);
      continue;
    }
    // Only one byte is consumed, so what follows is decoded afresh: U+009B, stored as C2 9B,
    // becomes \xC2 and then, its second byte standing alone, \x9B.
    const auto byte = static_cast<unsigned char>(path.front());
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
    path.remove_prefix(1);
  }
  return out;
}

std::string json_string(std::string_view cp437) {
  std::string out = "\"";
  // shown() leaves no control character, so only the quote and the backslash need escapes.
  for (char c : shown(cp437)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace bx::admin
