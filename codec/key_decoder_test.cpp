#include "codec/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace bx {
namespace {

// Keys as text so that a failing case shows what came out: 'a' or [0,72 s128 f0].
std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    char buf[48];
    if (k.code.size() == 1 && k.code[0] >= 0x20 && k.code[0] < 0x7F) {
      std::snprintf(buf, sizeof buf, "'%c'", k.code[0]);
    } else if (k.code.size() == 1) {
      std::snprintf(buf, sizeof buf, "<%d>", static_cast<unsigned char>(k.code[0]));
    } else if (k.code.size() == 2 && k.code[0] == '\0') {
      std::snprintf(buf, sizeof buf, "[0,%d s%d f%d]", static_cast<unsigned char>(k.code[1]),
                    k.shift, k.fkey);
    } else {
      std::snprintf(buf, sizeof buf, "?%zu bytes?", k.code.size());
    }
    if (!out.empty()) out += ' ';
    out += buf;
    if (k.code.size() == 1 && (k.shift != 0 || k.fkey != 0)) out += "(shifted!)";
  }
  return out;
}

Key ch(unsigned char c) { return Key{std::string(1, static_cast<char>(c)), 0, 0}; }
Key pc(int scan_code, int shift = 0, int fkey = 0) {
  return Key{std::string{'\0', static_cast<char>(scan_code)}, static_cast<std::uint8_t>(shift),
             fkey};
}
Key fk(int n) { return pc(58 + n, 0, n); }
Key grey(int scan_code) { return pc(scan_code, kShiftExtended); }
Key alt(int scan_code) { return pc(scan_code, kShiftAlt); }

struct Chunk {
  std::string bytes;
  std::int64_t at_ms;
};

struct Case {
  const char* name;
  std::vector<Chunk> chunks;  // reads as the terminal delivered them
  std::vector<Key> keys;      // everything decoded, the final flush included
};

// One read at time 0.
std::vector<Chunk> at0(std::string bytes) { return {{std::move(bytes), 0}}; }

std::vector<Case> cases() {
  const std::string esc = "\x1b";
  return {
      // Keys in every form terminals send them (the sysop's own keys, terminal by
      // terminal, are in the table below).
      {"F1 xterm", at0("\x1bOP"), {fk(1)}},
      {"F4 xterm", at0("\x1bOS"), {fk(4)}},
      {"F1 vt", at0("\x1b[11~"), {fk(1)}},
      {"F5", at0("\x1b[15~"), {fk(5)}},
      {"F6", at0("\x1b[17~"), {fk(6)}},
      {"F9", at0("\x1b[20~"), {fk(9)}},
      {"F11", at0("\x1b[23~"), {pc(133)}},
      {"F1 linux console", at0("\x1b[[A"), {fk(1)}},
      {"F5 linux console", at0("\x1b[[E"), {fk(5)}},
      {"Shift+F7 is not F7", at0("\x1b[18;2~"), {pc(90, kShiftShift)}},
      {"Ctrl+F1", at0("\x1b[1;5P"), {pc(94, kShiftCtrl)}},
      {"Alt+F10", at0("\x1b[21;3~"), {pc(113, kShiftAlt)}},
      // Grey keys, normal and application cursor mode, with modifiers.
      {"right", at0("\x1b[C"), {grey(77)}},
      {"left", at0("\x1b[D"), {grey(75)}},
      {"home forms", at0("\x1b[1~\x1b[7~\x1b[H\x1bOH"), {grey(71), grey(71), grey(71), grey(71)}},
      {"end forms", at0("\x1b[4~\x1b[8~\x1b[F\x1bOF"), {grey(79), grey(79), grey(79), grey(79)}},
      {"pgup pgdn ins del", at0("\x1b[5~\x1b[6~\x1b[2~\x1b[3~"),
       {grey(73), grey(81), grey(82), grey(83)}},
      {"Shift+Up keeps the scan code", at0("\x1b[1;2A"), {pc(72, 128 | kShiftShift)}},
      {"Ctrl+Up", at0("\x1b[1;5A"), {pc(141, 128 | kShiftCtrl)}},
      {"Alt+Down", at0("\x1b[1;3B"), {pc(160, 128 | kShiftAlt)}},
      // Application keypad, Num Lock off.
      {"keypad 4 5 6", at0("\x1bOt\x1bOu\x1bOv"), {pc(75), pc(76), pc(77)}},
      {"keypad enter and plus", at0("\x1bOM\x1bOk"), {ch('\r'), ch('+')}},
      {"keypad center linux", at0("\x1b[G"), {pc(76)}},
      // Alt keys and Esc.
      {"Alt+D split quickly", {{esc, 0}, {"d", 20}}, {alt(32)}},
      {"Alt+D capital", at0("\x1b" "D"), {alt(32)}},
      {"Alt+Q Alt+M Alt+1 Alt+0", at0("\x1bq\x1bm\x1b" "1\x1b" "0"),
       {alt(16), alt(50), alt(120), alt(129)}},
      {"Esc then d too late", {{esc, 0}, {"d", 80}}, {ch(27), ch('d')}},
      {"Esc Esc", at0("\x1b\x1b"), {ch(27), ch(27)}},
      {"Esc before a control byte", at0("\x1b\r"), {ch(27), ch('\r')}},
      {"Esc [ alone is Alt+[", at0("\x1b["), {alt(26)}},
      {"Esc O alone is Alt+O", at0("\x1bO"), {alt(24)}},
      // The eighth-bit form: a byte that is no part of a UTF-8 character.
      {"meta bit Alt+D waits for no continuation", {{"\xe4", 0}, {"d", 80}}, {alt(32), ch('d')}},
      {"meta bit Alt+D then a", at0("\xe4" "a"), {alt(32), ch('a')}},
      {"meta bit capital D is Alt+D", at0("\xc4" "x"), {alt(32), ch('x')}},
      {"meta bit Alt+X then a", at0("\xf8" "a"), {alt(45), ch('a')}},
      {"valid UTF-8 wins over meta", at0("\xc3\xa4\xc3\x84"), {ch(0x84), ch(0x8E)}},
      // Split sequences decode as one key.
      {"F7 split", {{"\x1b[", 0}, {"18~", 10}}, {fk(7)}},
      {"F8 split thrice", {{esc, 0}, {"[1", 10}, {"9~", 20}}, {fk(8)}},
      {"F1 split", {{"\x1bO", 0}, {"P", 10}}, {fk(1)}},
      {"UTF-8 split", {{"\xe2\x96", 0}, {"\x88", 10}}, {ch(0xDB)}},
      // Plain bytes.
      {"text around a key", at0("ab\x1b[Ac"), {ch('a'), ch('b'), grey(72), ch('c')}},
      {"enter both ways", at0("\r\n"), {ch('\r'), ch('\r')}},
      {"backspace both ways", at0("\x08\x7f"), {ch(8), ch(8)}},
      {"tab and ctrl-c", at0("\t\x03"), {ch(9), ch(3)}},
      {"ctrl-space", at0(std::string(1, '\0')), {pc(3)}},
      {"Shift+Tab", at0("\x1b[Z"), {pc(15, kShiftShift)}},
      {"UTF-8 e acute", at0("\xc3\xa9"), {ch(0x82)}},
      {"UTF-8 full block", at0("\xe2\x96\x88"), {ch(0xDB)}},
      {"UTF-8 box and pound", at0("\xe2\x95\x94\xc2\xa3"), {ch(0xC9), ch(0x9C)}},
      {"UTF-8 without CP437 dropped", at0("\xe2\x82\xac\xe2\x98\xba" "x"), {ch('x')}},
      {"broken UTF-8 naming no Alt key dropped", at0("\xff" "a\x80" "b"), {ch('a'), ch('b')}},
      {"overlong UTF-8 dropped", at0("\xc0\x80" "c"), {ch('c')}},
      // Unknown and malformed sequences leave nothing behind.
      {"bracketed paste marker", at0("\x1b[200~x"), {ch('x')}},
      {"device attributes reply", at0("\x1b[?1;2c" "y"), {ch('y')}},
      {"unknown tilde", at0("\x1b[99~z"), {ch('z')}},
      {"mouse report", at0("\x1b[<0;3;4M"), {}},
      {"intermediate byte", at0("\x1b[1 q" "w"), {ch('w')}},
      {"unknown ss3", at0("\x1bOz" "v"), {ch('v')}},
      {"incomplete sequence at the deadline", at0("\x1b[1;5"), {}},
      {"sequence broken by a control byte", at0("\x1b[1\r"), {ch('\r')}},
      {"overlong sequence", at0("\x1b[" + std::string(40, '1') + "~q"), {ch('q')}},
      {"overlong sequence split", {{"\x1b[" + std::string(40, '2'), 0}, {"333~r", 10}},
       {ch('r')}},
      {"linux console unknown", at0("\x1b[[Zs"), {ch('s')}},
      // The longest sequence that can be a key is 32 bytes; one byte more and it is none.
      {"32-byte sequence", at0("\x1b[" + std::string(29, ';') + "Z" "t"), {pc(15, kShiftShift), ch('t')}},
      {"33-byte sequence", at0("\x1b[" + std::string(30, ';') + "Z" "u"), {ch('u')}},
      {"36-byte Shift+Tab",
       at0("\x1b[15;30;;5;30;;;5;3;0;5;3;5;3;0;5;3Z" "v"), {ch('v')}},
      {"33-byte sequence broken by a control byte", at0("\x1b[" + std::string(31, '1') + "\r"),
       {ch('\r')}},
  };
}

// Feeds a case as its reads came, or with every byte a read of its own at the time of
// its read; then flushes once every wait has run out.
std::vector<Key> decode(const Case& c, bool byte_by_byte) {
  KeyDecoder d(KeyDecoderOptions{50});
  std::vector<Key> got;
  auto take = [&got](std::vector<Key> keys) {
    for (Key& k : keys) got.push_back(std::move(k));
  };
  std::int64_t last = 0;
  for (const Chunk& chunk : c.chunks) {
    if (byte_by_byte) {
      for (char b : chunk.bytes) take(d.feed(std::string_view(&b, 1), chunk.at_ms));
    } else {
      take(d.feed(chunk.bytes, chunk.at_ms));
    }
    last = chunk.at_ms;
  }
  take(d.flush(last + 1000));
  EXPECT_FALSE(d.pending());
  return got;
}

// The same bytes give the same keys however the terminal's reads split them.
TEST(KeyDecoder, RegressionTableWholeAndByteByByte) {
  for (const Case& c : cases()) {
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? ", byte by byte" : ", as read"));
      EXPECT_EQ(describe(decode(c, byte_by_byte)), describe(c.keys));
    }
  }
}

// The sysop's keys as each terminal sends them (its terminfo entry, and the other mode of
// the cursor keys: the door leaves keypad-transmit mode off, but a terminal may be in
// it). tmux and screen send their own xterm-like forms whatever the inner TERM.
TEST(KeyDecoder, SysopKeysFromEachTerminal) {
  struct Row {
    const char* terminal;
    const char* key;
    std::string bytes;
  };
  const std::map<std::string, Key> want = {
      {"F7", fk(7)},   {"F8", fk(8)},   {"F10", fk(10)},
      {"Up", grey(72)}, {"Down", grey(80)}, {"Alt-D", alt(32)}, {"Esc", ch(27)},
      {"keypad Up", pc(72)}, {"keypad Down", pc(80)},
  };
  const Row rows[] = {
      // xterm, xterm-256color (and the VTE and Konsole terminals that call themselves so).
      {"xterm", "F7", "\x1b[18~"}, {"xterm", "F8", "\x1b[19~"}, {"xterm", "F10", "\x1b[21~"},
      {"xterm", "Up", "\x1b[A"}, {"xterm", "Down", "\x1b[B"},
      {"xterm keypad-transmit", "Up", "\x1bOA"}, {"xterm keypad-transmit", "Down", "\x1bOB"},
      {"xterm", "Alt-D", "\x1b" "d"},
      {"xterm outside UTF-8, eightBitInput", "Alt-D", "\xe4"},
      {"xterm", "Esc", "\x1b"},
      // screen, screen-256color, tmux-256color: a pane gets tmux's own forms.
      {"screen/tmux", "F7", "\x1b[18~"}, {"screen/tmux", "F8", "\x1b[19~"},
      {"screen/tmux", "F10", "\x1b[21~"}, {"screen/tmux", "Up", "\x1b[A"},
      {"screen/tmux", "Down", "\x1b[B"}, {"screen/tmux keypad-transmit", "Up", "\x1bOA"},
      {"screen/tmux keypad-transmit", "Down", "\x1bOB"}, {"screen/tmux", "Alt-D", "\x1b" "d"},
      {"screen/tmux", "Esc", "\x1b"},
      // The Linux console: keypad 8 and 2 with Num Lock off are its cursor keys; in
      // application keypad mode they are ESC O x and ESC O r.
      {"linux", "F7", "\x1b[18~"}, {"linux", "F8", "\x1b[19~"}, {"linux", "F10", "\x1b[21~"},
      {"linux", "Up", "\x1b[A"}, {"linux", "Down", "\x1b[B"},
      {"linux cursor-key mode", "Up", "\x1bOA"}, {"linux cursor-key mode", "Down", "\x1bOB"},
      {"linux application keypad", "keypad Up", "\x1bOx"},
      {"linux application keypad", "keypad Down", "\x1bOr"},
      {"linux", "Alt-D", "\x1b" "d"}, {"linux meta-bit mode, also in UTF-8", "Alt-D", "\xe4"},
      {"linux", "Esc", "\x1b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.terminal) + " " + r.key);
    KeyDecoder d(KeyDecoderOptions{50});
    std::vector<Key> got = d.feed(r.bytes, 0);
    for (Key& k : d.flush(1000)) got.push_back(std::move(k));
    EXPECT_EQ(describe(got), describe({want.at(r.key)}));
  }
}

// The waiting loop polls briefly only while a sequence is open; the Esc must come out
// exactly when its wait has run out, not before.
TEST(KeyDecoder, PendingEscResolvesAtItsDeadline) {
  KeyDecoder d(KeyDecoderOptions{50});
  EXPECT_TRUE(d.feed("\x1b", 1000).empty());
  ASSERT_TRUE(d.pending());
  EXPECT_EQ(d.deadline_ms(), 1050);
  EXPECT_TRUE(d.flush(1049).empty());
  EXPECT_EQ(describe(d.flush(1050)), "<27>");
  EXPECT_FALSE(d.pending());

  // A complete key leaves nothing open.
  EXPECT_EQ(describe(d.feed("\x1b[19~", 2000)), "[0,66 s0 f8]");
  EXPECT_FALSE(d.pending());

  // A timed-out Esc comes out before the bytes of the read that follows it.
  EXPECT_TRUE(d.feed("\x1b", 3000).empty());
  EXPECT_EQ(describe(d.feed("[A", 3100)), "<27> '[' 'A'");
}

}  // namespace
}  // namespace bx
