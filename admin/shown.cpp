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
