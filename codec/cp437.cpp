/*
 * Converts between CP437 bytes and Unicode code points, and between code points and UTF-8. Byte to
 * code point is a direct lookup in the tables; the way back is a binary search in a second table
 * derived from them, so a glyph is edited in one place only. The UTF-8 functions work on plain
 * code points and know nothing of CP437, so a caller chains the two halves. Nothing here keeps
 * state between calls: whoever decodes a stream holds the unfinished bytes and passes them in
 * again with more.
 */
#include "codec/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace bx {
namespace {

// Bytes 0x00-0x1F: a blank for 0x00, then the glyphs the PC's character ROM showed.
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};

constexpr char32_t kDel = 0x2302;  // 0x7F, the "house"

// Bytes 0x80-0xFF.
constexpr char32_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

using ReverseEntry = std::pair<char32_t, std::uint8_t>;

// The printable bytes sorted by code point, built at compile time.
constexpr std::array<ReverseEntry, 95 + 128> make_reverse() {
  std::array<ReverseEntry, 95 + 128> r{};
  std::size_t n = 0;
  // 0x20-0x7E gives 95 entries and 0x80-0xFF gives 128, which fills the array exactly; a changed
  // range needs a changed size. kLow and kDel stay out, so U+00B6, the glyph of byte 0x14, finds
  // no byte.
  for (int b = 0x20; b <= 0x7E; ++b)
    r[n++] = {static_cast<char32_t>(b), static_cast<std::uint8_t>(b)};
  for (int b = 0x80; b <= 0xFF; ++b) r[n++] = {kHigh[b - 0x80], static_cast<std::uint8_t>(b)};
  // Pairs compare by code point first, the order the binary search in unicode_to_cp437 relies on.
  std::sort(r.begin(), r.end());
  return r;
}

constexpr auto kReverse = make_reverse();

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kDel;
  return kHigh[byte - 0x80];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point) {
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), code_point,
                             [](const ReverseEntry& e, char32_t c) { return e.first < c; });
  // lower_bound stops at the first entry not below the code point, which may be a larger one or
  // the end, so equality still has to be checked.
  if (it == kReverse.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

Utf8Step utf8_step(std::string_view b) {
  if (b.empty()) return {Utf8Step::kIncomplete, 0, 0};
  auto lead = static_cast<std::uint8_t>(b[0]);
  if (lead < 0x80) return {Utf8Step::kChar, 1, lead};
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte (no overlongs, surrogates)
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    // After 0xE0 a second byte below 0xA0 would spell a value under 0x800, which fits in two
    // bytes.
    if (lead == 0xE0) lo = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  // Leads 0x80-0xC1 and 0xF5-0xFF land here.
  if (need == 0) return {Utf8Step::kInvalid, 1, 0};
  char32_t cp = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < need; ++i) {
    // Tested byte by byte, not up front, so a wrong second byte is reported as invalid without
    // waiting for the rest. The length of 0 means a caller must not loop on it without new bytes.
    if (i == b.size()) return {Utf8Step::kIncomplete, 0, 0};
    auto c = static_cast<std::uint8_t>(b[i]);
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return {Utf8Step::kInvalid, 1, 0};
    // Each continuation byte adds six bits: E2 96 88 goes 0x2, 0x96, 0x2588.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {Utf8Step::kChar, need, cp};
}

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so U+D800 leaves as the three bytes EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace bx
