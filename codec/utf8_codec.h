// The filter for a caller whose terminal speaks UTF-8: what the door sends in CP437 goes
// out as UTF-8, and what the caller types in UTF-8 comes back as CP437. Pure: no I/O.
//
// Bytes 0x00-0x7F pass as they are both ways, so control bytes and escape sequences
// arrive unchanged; only 0x80-0xFF become their glyphs (block and line drawing, accented
// letters, « and »). A typed character without a printable CP437 byte is dropped, and so
// is every byte that cannot be part of UTF-8. A character cut off at the end of a read
// waits for its other bytes (at most three are held).
#pragma once

#include <string>
#include <string_view>

namespace bx {

class Utf8Codec {
 public:
  static std::string encode(std::string_view cp437);
  std::string decode(std::string_view utf8);

 private:
  std::string partial_;  // the start of a character whose other bytes have not come yet
};

}  // namespace bx
