#include "codec/key_decoder.h"

#include <optional>

#include "codec/cp437.h"

namespace bx {
namespace {

// Longest escape sequence (final byte included) that can be a key. A longer one is no
// key, whether it arrives in one read or byte by byte: a complete one is skipped, an
// unfinished one is discarded as it streams in, so no read can grow the buffer past it.
constexpr std::size_t kMaxSequence = 32;

// A key without a character and the PC scan codes it has with each modifier.
struct Named {
  std::uint8_t plain, shifted, ctrl, alt;  // 0 for ctrl/alt: the PC has no own code
  std::uint8_t shift_base;                 // kShiftExtended for the grey keys
  int fkey;
};

constexpr Named fn(int n) {
  return {static_cast<std::uint8_t>(58 + n), static_cast<std::uint8_t>(83 + n),
          static_cast<std::uint8_t>(93 + n), static_cast<std::uint8_t>(103 + n), 0, n};
}
constexpr Named kF11{133, 135, 137, 139, 0, 0};
constexpr Named kF12{134, 136, 138, 140, 0, 0};

constexpr Named grey(std::uint8_t plain, std::uint8_t ctrl, std::uint8_t alt) {
  return {plain, plain, ctrl, alt, kShiftExtended, 0};
}
constexpr Named kHome = grey(scan::kHome, 119, 151);
constexpr Named kUp = grey(scan::kUp, 141, 152);
constexpr Named kPgUp = grey(scan::kPgUp, 132, 153);
constexpr Named kLeft = grey(scan::kLeft, 115, 155);
constexpr Named kRight = grey(scan::kRight, 116, 157);
constexpr Named kEnd = grey(scan::kEnd, 117, 159);
constexpr Named kDown = grey(scan::kDown, 145, 160);
constexpr Named kPgDn = grey(scan::kPgDn, 118, 161);
constexpr Named kIns = grey(scan::kIns, 146, 162);
constexpr Named kDel = grey(scan::kDel, 147, 163);

// Keypad keys with Num Lock off: the same scan codes without the extended-key bit.
constexpr Named keypad(const Named& g) { return {g.plain, g.shifted, g.ctrl, 0, 0, 0}; }
constexpr Named kKeypad5{76, 76, 143, 0, 0, 0};

struct ByNumber {
  int number;
  Named key;
};
struct ByFinal {
  char final;
  Named key;
};
struct CharByFinal {
  char final;
  char ch;
};

// ESC [ n ~ (VT220 and xterm; the Linux console's Home and End are 1 and 4).
constexpr ByNumber kTilde[] = {
    {1, kHome},   {2, kIns},    {3, kDel},    {4, kEnd},    {5, kPgUp},   {6, kPgDn},
    {7, kHome},   {8, kEnd},    {11, fn(1)},  {12, fn(2)},  {13, fn(3)},  {14, fn(4)},
    {15, fn(5)},  {17, fn(6)},  {18, fn(7)},  {19, fn(8)},  {20, fn(9)},  {21, fn(10)},
    {23, kF11},   {24, kF12},
};

// ESC [ letter, also with parameters such as ESC [ 1 ; 5 A.
constexpr ByFinal kCsiFinal[] = {
    {'A', kUp},    {'B', kDown},  {'C', kRight},   {'D', kLeft},    {'H', kHome},
    {'F', kEnd},   {'P', fn(1)},  {'Q', fn(2)},    {'R', fn(3)},    {'S', fn(4)},
    {'E', kKeypad5}, {'G', kKeypad5},
};

// ESC O letter: cursor keys in application mode, F1-F4, and the application keypad.
constexpr ByFinal kSs3Final[] = {
    {'A', kUp},   {'B', kDown}, {'C', kRight}, {'D', kLeft},
    {'H', kHome}, {'F', kEnd},  {'P', fn(1)},  {'Q', fn(2)},
    {'R', fn(3)}, {'S', fn(4)},
    {'p', keypad(kIns)},  {'q', keypad(kEnd)},  {'r', keypad(kDown)}, {'s', keypad(kPgDn)},
    {'t', keypad(kLeft)}, {'u', kKeypad5},      {'v', keypad(kRight)}, {'w', keypad(kHome)},
    {'x', keypad(kUp)},   {'y', keypad(kPgUp)}, {'n', keypad(kDel)},
};

constexpr CharByFinal kSs3Char[] = {
    {'M', '\r'}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'o', '/'}, {'X', '='},
};

// The Linux console's F1-F5: ESC [ [ A..E.
constexpr Named kLinuxF[] = {fn(1), fn(2), fn(3), fn(4), fn(5)};

// PC scan codes of the keys Alt can be held with, by their ASCII character.
std::uint8_t alt_scan(std::uint8_t c) {
  static constexpr char kRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t kRowStart[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i] != '\0'; ++i)
      if (kRows[r][i] == c) return static_cast<std::uint8_t>(kRowStart[r] + i);
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(120 + c - '1');
  switch (c) {
    case '0': return 129;
    case '-': return 130;
    case '=': return 131;
    case '[': return 26;
    case ']': return 27;
    case ';': return 39;
    case '\'': return 40;
    case '`': return 41;
    case '\\': return 43;
    case ',': return 51;
    case '.': return 52;
    case '/': return 53;
    default: return 0;
  }
}

Key scan_key(std::uint8_t scan, std::uint8_t shift, int fkey = 0) {
  return Key{std::string{'\0', static_cast<char>(scan)}, shift, fkey};
}

Key char_key(char c) { return Key{std::string(1, c), 0, 0}; }

Key esc_key() { return char_key('\x1b'); }

// The key of a named key with an xterm modifier parameter (1 or absent: none).
Key named_key(const Named& n, int modifier) {
  int m = modifier > 1 ? modifier - 1 : 0;
  bool shift = (m & 1) != 0, alt = (m & (2 | 8)) != 0, ctrl = (m & 4) != 0;
  std::uint8_t flags = n.shift_base;
  if (shift) flags |= kShiftShift;
  if (alt) flags |= kShiftAlt;
  if (ctrl) flags |= kShiftCtrl;
  std::uint8_t code = n.plain;
  if (ctrl && n.ctrl != 0) {
    code = n.ctrl;
  } else if (alt && n.alt != 0) {
    code = n.alt;
  } else if (shift) {
    code = n.shifted;
  }
  return scan_key(code, flags, m == 0 ? n.fkey : 0);
}

// What the bytes at the front of the buffer make.
struct Step {
  enum Kind { kKey, kSkip, kWait } kind;
  std::size_t length = 0;  // bytes consumed (kKey, kSkip)
  Key key{};
};

Step key_step(std::size_t length, Key key) { return {Step::kKey, length, std::move(key)}; }
Step skip_step(std::size_t length) { return {Step::kSkip, length, {}}; }
Step wait_step() { return {Step::kWait, 0, {}}; }

// Numbers of a parameter string "18" or "1;5"; empty ones are 0. Nothing when a private
// marker or an out-of-range number makes it a sequence we do not know.
std::optional<std::vector<int>> parameters(std::string_view p) {
  std::vector<int> out{0};
  for (char c : p) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = out.back() * 10 + (c - '0');
      if (out.back() > 9999) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

template <typename Row, std::size_t N, typename Match>
const Row* find_row(const Row (&table)[N], Match match) {
  for (const Row& r : table)
    if (match(r)) return &r;
  return nullptr;
}

class Parser {
 public:
  Parser(std::string_view b, bool at_deadline) : b_(b), at_deadline_(at_deadline) {}

  Step next() {
    auto c = byte(0);
    if (c == 0x1B) return escape();
    if (c >= 0x80) return high();
    if (c == 0x00) return key_step(1, scan_key(3, 0));
    if (c == 0x0A) return key_step(1, char_key('\r'));
    if (c == 0x7F) return key_step(1, char_key('\b'));
    return key_step(1, char_key(static_cast<char>(c)));
  }

 private:
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(b_[i]); }

  // The buffer ends inside a sequence: wait for more, or once no more can come,
  // take what the bytes so far give.
  Step incomplete(Step resolved) const { return at_deadline_ ? std::move(resolved) : wait_step(); }

  Step escape() {
    if (b_.size() < 2) return incomplete(key_step(1, esc_key()));
    auto c = byte(1);
    if (c == '[') return csi();
    if (c == 'O') return ss3();
    if (c >= 0x20 && c <= 0x7E) {
      if (std::uint8_t s = alt_scan(c); s != 0) return key_step(2, scan_key(s, kShiftAlt));
    }
    // Esc followed by something that is no Alt key: the Esc key, then that byte anew.
    return key_step(1, esc_key());
  }

  Step csi() {
    if (b_.size() < 3) return incomplete(key_step(2, scan_key(alt_scan('['), kShiftAlt)));
    if (byte(2) == '[') return linux_function_key();
    std::size_t i = 2;
    while (i < b_.size() && byte(i) >= 0x20 && byte(i) <= 0x3F) ++i;
    std::size_t params_end = i;
    while (i < b_.size() && byte(i) >= 0x20 && byte(i) <= 0x2F) ++i;
    if (i == b_.size()) return incomplete(skip_step(i));
    auto final = byte(i);
    if (final < 0x40 || final > 0x7E) return skip_step(i);  // broken off by a control byte
    std::size_t length = i + 1;
    if (length > kMaxSequence) return skip_step(length);
    if (params_end != i) return skip_step(length);  // intermediate bytes: not a key
    auto params = parameters(b_.substr(2, params_end - 2));
    if (!params) return skip_step(length);
    int first = (*params)[0];
    int modifier = params->size() > 1 ? (*params)[1] : 1;
    if (final == '~') {
      auto row = find_row(kTilde, [&](const ByNumber& r) { return r.number == first; });
      return row ? key_step(length, named_key(row->key, modifier)) : skip_step(length);
    }
    if (final == 'Z') return key_step(length, scan_key(15, kShiftShift));  // Shift+Tab
    auto row = find_row(kCsiFinal, [&](const ByFinal& r) { return r.final == char(final); });
    return row ? key_step(length, named_key(row->key, modifier)) : skip_step(length);
  }

  Step linux_function_key() {
    if (b_.size() < 4) return incomplete(skip_step(3));
    auto c = byte(3);
    if (c >= 'A' && c <= 'E') return key_step(4, named_key(kLinuxF[c - 'A'], 1));
    return skip_step(c >= 0x40 && c <= 0x7E ? 4 : 3);
  }

  Step ss3() {
    if (b_.size() < 3) return incomplete(key_step(2, scan_key(alt_scan('O'), kShiftAlt)));
    std::size_t i = 2;
    int modifier = 0;
    while (i < b_.size() && i < 4 && byte(i) >= '0' && byte(i) <= '9')
      modifier = modifier * 10 + (byte(i++) - '0');
    if (i == b_.size()) return incomplete(skip_step(i));
    auto final = byte(i);
    if (final < 0x40 || final > 0x7E) return skip_step(i);
    std::size_t length = i + 1;
    if (auto row = find_row(kSs3Final, [&](const ByFinal& r) { return r.final == char(final); }))
      return key_step(length, named_key(row->key, modifier));
    if (auto row = find_row(kSs3Char, [&](const CharByFinal& r) { return r.final == char(final); }))
      return key_step(length, char_key(row->ch));
    return skip_step(length);
  }

  // A byte 0x80-0xFF: a UTF-8 character, or a byte that cannot be part of one, which
  // is the meta form of an Alt key (no terminal sends broken UTF-8 of its own).
  Step high() {
    Utf8Step u = utf8_step(b_);
    if (u.kind == Utf8Step::kIncomplete) return incomplete(not_utf8());
    if (u.kind == Utf8Step::kInvalid) return not_utf8();
    if (auto b = unicode_to_cp437(u.code_point)) return key_step(u.length, char_key(static_cast<char>(*b)));
    return skip_step(u.length);
  }

  Step not_utf8() const {
    if (std::uint8_t s = alt_scan(byte(0) & 0x7F); s != 0)
      return key_step(1, scan_key(s, kShiftAlt));
    return skip_step(1);
  }

  std::string_view b_;
  bool at_deadline_;
};

}  // namespace

KeyDecoder::KeyDecoder(KeyDecoderOptions options) : options_(options) {}

std::vector<Key> KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms) {
  std::vector<Key> out = flush(now_ms);
  buffer_.append(bytes);
  decode(out, false);
  if (!bytes.empty() && pending()) deadline_ms_ = now_ms + options_.esc_wait_ms;
  return out;
}

std::vector<Key> KeyDecoder::flush(std::int64_t now_ms) {
  std::vector<Key> out;
  if (pending() && now_ms >= deadline_ms_) {
    decode(out, true);
    discarding_ = false;
  }
  return out;
}

void KeyDecoder::decode(std::vector<Key>& out, bool at_deadline) {
  std::size_t pos = 0;
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[i]); };
  while (pos < buffer_.size()) {
    if (discarding_) {
      while (pos < buffer_.size() && at(pos) >= 0x20 && at(pos) <= 0x3F) ++pos;
      if (pos == buffer_.size()) break;
      if (at(pos) >= 0x40 && at(pos) <= 0x7E) ++pos;
      discarding_ = false;
      continue;
    }
    Step step = Parser(std::string_view(buffer_).substr(pos), at_deadline).next();
    if (step.kind == Step::kWait) {
      // Its final byte would make it longer than any key.
      if (buffer_.size() - pos >= kMaxSequence) {
        // A sequence this long is no key: drop what came and the rest as it arrives.
        discarding_ = true;
        pos = buffer_.size();
      }
      break;
    }
    if (step.kind == Step::kKey) out.push_back(std::move(step.key));
    pos += step.length;
  }
  buffer_.erase(0, pos);
}

}  // namespace bx
