/*
 * Converts between CP437 and UTF-8; encode() keeps no state, while decode() puts the unfinished
 * tail of the last call in front of the new bytes.
 */
#include "codec/utf8_codec.h"

#include <cstdint>

#include "codec/cp437.h"

namespace bx {

std::string Utf8Codec::encode(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) out += c;
    else append_utf8(out, cp437_to_unicode(b));
  }
  return out;
}

std::string Utf8Codec::decode(std::string_view utf8) {
  std::string in = std::move(partial_);
  in.append(utf8);
  // A moved-from string has no guaranteed content, so it is emptied before the loop may fill it
  // again.
  partial_.clear();
  std::string out;
  // Views the local copy, which must stay unchanged while the loop runs.
  std::string_view rest = in;
  while (!rest.empty()) {
    Utf8Step u = utf8_step(rest);
    if (u.kind == Utf8Step::kIncomplete) {
      partial_ = rest;  // a lead byte and at most two more: utf8_step knows by then
      break;
    }
    if (u.kind == Utf8Step::kChar) {
      if (u.length == 1) out += rest[0];
      else if (auto b = unicode_to_cp437(u.code_point)) out += static_cast<char>(*b);
    }
    rest.remove_prefix(u.length);
  }
  return out;
}

}  // namespace bx
