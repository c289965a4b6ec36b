// The SAUCE record that art files often carry after their byte 26: exactly 128 bytes at
// the very end of the file. The door reads it for its data type and flags only; its
// texts (title, author, group, comments) are never shown or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bx {

inline constexpr std::size_t kSauceRecordBytes = 128;

struct SauceFlags {
  std::uint8_t data_type = 0;  // 1 character art, 5 binary text, ...
  std::uint8_t file_type = 0;  // for character art: 0 ASCII, 1 ANSI, 2 ANSImation, ...
  std::uint8_t flags = 0;      // for character art and binary text: bit 0 non-blink mode

  // The art wants the blink bit to select a bright background (iCE colours).
  bool ice_colours() const;
};

// The record ending `after_eof`: the bytes of a file that follow its first byte 26, or
// any tail of them at least kSauceRecordBytes long. Nothing when they do not end in one
// (too short, or no "SAUCE" where the record would begin).
std::optional<SauceFlags> read_sauce(std::string_view after_eof);

}  // namespace bx
