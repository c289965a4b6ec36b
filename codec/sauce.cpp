#include "codec/sauce.h"

namespace bx {
namespace {

// Where the fields lie inside the record.
constexpr std::size_t kDataTypeAt = 94, kFileTypeAt = 95, kFlagsAt = 105;
constexpr std::uint8_t kCharacterArt = 1, kBinaryText = 5;
constexpr std::uint8_t kNonBlink = 0x01;

}  // namespace

// Only character art up to ANSImation and binary text give the flags byte this meaning;
// other data types use it for nothing or for something else.
bool SauceFlags::ice_colours() const {
  const bool has_flags = (data_type == kCharacterArt && file_type <= 2) || data_type == kBinaryText;
  return has_flags && (flags & kNonBlink) != 0;
}

std::optional<SauceFlags> read_sauce(std::string_view after_eof) {
  if (after_eof.size() < kSauceRecordBytes) return std::nullopt;
  const std::string_view record = after_eof.substr(after_eof.size() - kSauceRecordBytes);
  if (!record.starts_with("SAUCE")) return std::nullopt;
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(record[at]); };
  return SauceFlags{byte(kDataTypeAt), byte(kFileTypeAt), byte(kFlagsAt)};
}

}  // namespace bx
