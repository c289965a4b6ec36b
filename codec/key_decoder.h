// Turns the bytes a sysop's terminal sends (xterm and VT sequences, the Linux console,
// tmux and screen) into the keys a PC keyboard delivered: a character byte, or byte 0
// and the scan code. Pure: no I/O, the caller passes the time of each read.
//
// What is decoded:
// - F1-F10 as scan 59-68 with fkey 1-10; F11 and F12 as 133 and 134. With Shift, Ctrl or
//   Alt (xterm's "1;2P" and "17;5~" forms) they give the PC's own codes for those
//   combinations (Shift+F1 84, Ctrl+F1 94, Alt+F1 104, ...) with fkey 0, so a trap on a
//   plain function key does not fire for its shifted forms.
// - The grey cursor keys (arrows, Home, End, PgUp, PgDn, Ins, Del) in both cursor modes
//   with shift state kShiftExtended; modifiers add their shift bits and, for Ctrl and
//   Alt, switch to the PC's Ctrl/Alt scan codes.
// - The keypad in application mode (ESC O p..y, n) as the keypad keys with Num Lock off:
//   ESC O x is keypad 8, scan 72 with shift 0; ESC O M is Enter; the operators are their
//   characters.
// - Alt+letter (and digits and the punctuation the PC has Alt codes for) as ESC followed
//   by the character within the Esc wait: byte 0 and the PC scan code of the key, shift
//   kShiftAlt. A capital letter gives the same key: the terminal cannot tell Shift from
//   Caps Lock, and a sysop's Alt+D should work either way.
// - Meta sent as the eighth bit (xterm outside UTF-8; the Linux console in its meta-bit
//   mode, which sends the bare byte in UTF-8 mode too): a byte 0x80-0xFF that is not
//   part of a valid UTF-8 character; its low seven bits then name the Alt key. A valid
//   UTF-8 character is always the character.
// - A lone Esc: byte 27 with nothing after it within the Esc wait.
// - Enter is 13 (10 too), both 8 and 127 are backspace (8), Tab is 9, other control
//   bytes pass as they are; Ctrl+Space (byte 0) is 0,3 as on the PC.
// - UTF-8 characters become their CP437 byte; those without one are dropped.
// - Unknown or malformed escape sequences are swallowed whole, up to their final byte,
//   so no stray characters reach the door. A sequence longer than 32 bytes is never a
//   key: it is discarded as it streams, and the same bytes in one read are skipped too.
// - The same bytes give the same keys however the reads split them (within the Esc wait).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ground/services.h"

namespace bx {

// Shift-state bits the decoder adds for modifiers a terminal reports.
inline constexpr std::uint8_t kShiftShift = 2;  // the left Shift key's bit
inline constexpr std::uint8_t kShiftCtrl = 4;

struct KeyDecoderOptions {
  int esc_wait_ms = 50;      // how long a started sequence may wait for its next byte
};

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyDecoderOptions options = {});

  // Decodes the bytes of one read made at now_ms. A partial sequence left from an
  // earlier read whose wait ran out is resolved first, then the new bytes join in.
  std::vector<Key> feed(std::string_view bytes, std::int64_t now_ms);

  // Resolves a partial sequence once its wait has run out (a lone Esc becomes the Esc
  // key); before that it returns nothing.
  std::vector<Key> flush(std::int64_t now_ms);

  // Whether a partial sequence waits for more bytes, and the time by which flush() will
  // resolve it (meaningful only while pending).
  bool pending() const { return !buffer_.empty() || discarding_; }
  std::int64_t deadline_ms() const { return deadline_ms_; }

 private:
  void decode(std::vector<Key>& out, bool at_deadline);

  KeyDecoderOptions options_;
  std::string buffer_;           // bytes of an unfinished key
  bool discarding_ = false;      // inside an overlong sequence, dropping up to its end
  std::int64_t deadline_ms_ = 0;
};

}  // namespace bx
