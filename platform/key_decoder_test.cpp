/*
 * Checks that KeyDecoder turns terminal bytes into the right keys, however the reads split them. A
 * table pairs timed chunks with the expected keys; each row runs through a decoder of its own, and
 * both sides are compared as text. A second test steps the clock by hand around the deadline of a
 * pending Esc. Time is passed in as a number, so nothing sleeps and results don't depend on the
 * machine's speed.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace bx {
namespace {

// Keys as text so that a failing case shows what came out: 'a' or [0,72 s128 f0].
std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    char buf[48];
    // Limited to printable ASCII so that control and CP437 bytes show as numbers: 27 prints as
    // <27> and 0x82 as <130>, whatever the output's character set.
    if (k.code.size() == 1 && k.code[0] >= 0x20 && k.code[0] < 0x7F) {
      std::snprintf(buf, sizeof buf, "'%c'", k.code[0]);
    } else if (k.code.size() == 1) {
      std::snprintf(buf, sizeof buf, "<%d>", static_cast<unsigned char>(k.code[0]));
    } else if (k.code.size() == 2 && k.code[0] == '\0') {
      // The cast keeps scan codes above 127 positive where char is signed: Alt+0 prints 129, not
      // -127.
      std::snprintf(buf, sizeof buf, "[0,%d s%d f%d]", static_cast<unsigned char>(k.code[1]),
                    k.shift, k.fkey);
    } else {
      std::snprintf(buf, sizeof buf, "?%zu bytes?", k.code.size());
    }
    if (!out.empty()) out += ' ';
    out += buf;
    // A one-byte key should carry neither shift nor fkey. The expected side, built by ch(), has
    // both at 0, so this mark makes a decoder that sets either one fail the comparison.
    if (k.code.size() == 1 && (k.shift != 0 || k.fkey != 0)) out += "(shifted!)";
  }
  return out;
}

Key ch(unsigned char c) { return Key{std::string(1, static_cast<char>(c)), 0, 0}; }
Key pc(int scan_code, int shift = 0, int fkey = 0) {
  // The braces make a two-character string, zero first. Parentheses would take the zero as a
  // repeat count and give an empty string.
  return Key{std::string{'\0', static_cast<char>(scan_code)}, static_cast<std::uint8_t>(shift),
             fkey};
}
// Holds for F1 to F10 only, whose scan codes run from 59 to 68: fk(8) is scan code 66 with fkey 8.
// F11 doesn't continue the run, so its row uses pc(133), with fkey 0.
Key fk(int n) { return pc(58 + n, 0, n); }
Key grey(int scan_code) { return pc(scan_code, kShiftExtended); }
Key alt(int scan_code) { return pc(scan_code, kShiftAlt); }

// One read and the time it arrived, on the same clock that flush is given. Times within a case
// must not go backwards.
struct Chunk {
  std::string bytes;
  std::int64_t at_ms;
};

struct Case {
  const char* name;
  std::vector<Chunk> chunks;  // reads as the terminal delivered them
  std::vector<Key> keys;      // everything decoded, the final flush included
  // False for the rows where a byte with the high bit set may mean Alt: 0xE4 is 0x64, 'd', plus
  // 0x80, so it decodes as Alt+D.
  bool utf8 = true;
};

// One read at time 0.
std::vector<Chunk> at0(std::string bytes) { return {{std::move(bytes), 0}}; }

// Some literals are split, as in "\x1b" "d", because a hex escape takes every hex digit after it
// and would swallow the d. Ctrl-space is built with a count for a similar reason: a string made
// from a plain literal ends at its first zero byte and would feed nothing.
std::vector<Case> cases() {
  const std::string esc = "\x1b";
  // The times in split rows are chosen around the 50 ms wait. A d that comes 20 ms after Esc joins
  // it as Alt+D; one that comes after 80 ms finds the Esc already given up, so two keys come out.
  // Rows expecting no keys, or only the text after a sequence, check that none of its bytes leak
  // out as typed characters.
  return {
      // Function keys in every form the sysop's terminals send them.
      {"F1 xterm", at0("\x1bOP"), {fk(1)}},
      {"F4 xterm", at0("\x1bOS"), {fk(4)}},
      {"F1 vt", at0("\x1b[11~"), {fk(1)}},
      {"F5", at0("\x1b[15~"), {fk(5)}},
      {"F6", at0("\x1b[17~"), {fk(6)}},
      {"F7", at0("\x1b[18~"), {fk(7)}},
      {"F8", at0("\x1b[19~"), {fk(8)}},
      {"F9", at0("\x1b[20~"), {fk(9)}},
      {"F10", at0("\x1b[21~"), {fk(10)}},
      {"F11", at0("\x1b[23~"), {pc(133)}},
      {"F1 linux console", at0("\x1b[[A"), {fk(1)}},
      {"F5 linux console", at0("\x1b[[E"), {fk(5)}},
      {"Shift+F7 is not F7", at0("\x1b[18;2~"), {pc(90, kShiftShift)}},
      {"Ctrl+F1", at0("\x1b[1;5P"), {pc(94, kShiftCtrl)}},
      {"Alt+F10", at0("\x1b[21;3~"), {pc(113, kShiftAlt)}},
      // Grey keys, normal and application cursor mode.
      {"up", at0("\x1b[A"), {grey(72)}},
      {"down", at0("\x1b[B"), {grey(80)}},
      {"right", at0("\x1b[C"), {grey(77)}},
      {"left", at0("\x1b[D"), {grey(75)}},
      {"up app mode", at0("\x1bOA"), {grey(72)}},
      {"down app mode", at0("\x1bOB"), {grey(80)}},
      {"home forms", at0("\x1b[1~\x1b[7~\x1b[H\x1bOH"), {grey(71), grey(71), grey(71), grey(71)}},
      {"end forms", at0("\x1b[4~\x1b[8~\x1b[F\x1bOF"), {grey(79), grey(79), grey(79), grey(79)}},
      {"pgup pgdn ins del", at0("\x1b[5~\x1b[6~\x1b[2~\x1b[3~"),
       {grey(73), grey(81), grey(82), grey(83)}},
      {"Shift+Up keeps the scan code", at0("\x1b[1;2A"), {pc(72, 128 | kShiftShift)}},
      {"Ctrl+Up", at0("\x1b[1;5A"), {pc(141, 128 | kShiftCtrl)}},
      {"Alt+Down", at0("\x1b[1;3B"), {pc(160, 128 | kShiftAlt)}},
      // Application keypad, Num Lock off.
      {"keypad 8 up", at0("\x1bOx"), {pc(72)}},
      {"keypad 2 down", at0("\x1bOr"), {pc(80)}},
      {"keypad 4 5 6", at0("\x1bOt\x1bOu\x1bOv"), {pc(75), pc(76), pc(77)}},
      {"keypad enter and plus", at0("\x1bOM\x1bOk"), {ch('\r'), ch('+')}},
      {"keypad center linux", at0("\x1b[G"), {pc(76)}},
      // Alt keys and Esc.
      {"Alt+D in one read", at0("\x1b" "d"), {alt(32)}},
      {"Alt+D split quickly", {{esc, 0}, {"d", 20}}, {alt(32)}},
      {"Alt+D capital", at0("\x1b" "D"), {alt(32)}},
      {"Alt+Q Alt+M Alt+1 Alt+0", at0("\x1bq\x1bm\x1b" "1\x1b" "0"),
       {alt(16), alt(50), alt(120), alt(129)}},
      {"lone Esc", at0(esc), {ch(27)}},
      {"Esc then d too late", {{esc, 0}, {"d", 80}}, {ch(27), ch('d')}},
      {"Esc Esc", at0("\x1b\x1b"), {ch(27), ch(27)}},
      {"Esc before a control byte", at0("\x1b\r"), {ch(27), ch('\r')}},
      {"Esc [ alone is Alt+[", at0("\x1b["), {alt(26)}},
      {"Esc O alone is Alt+O", at0("\x1bO"), {alt(24)}},
      {"meta bit Alt+D", at0("\xe4"), {alt(32)}, false},
      {"meta bit Alt+X then a", at0("\xf8" "a"), {alt(45), ch('a')}, false},
      {"valid UTF-8 wins over meta", at0("\xc3\xa9"), {ch(0x82)}, false},
      {"no meta in UTF-8 mode", at0("\xe4" "a"), {ch('a')}},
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
      {"broken UTF-8 dropped", at0("\xff\xc3" "a\x80" "b"), {ch('a'), ch('b')}},
      {"overlong UTF-8 dropped", at0("\xc0\xaf" "c"), {ch('c')}},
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
  };
}

TEST(KeyDecoder, RegressionTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new decoder for each row, so bytes left open by one case can't change the next.
    KeyDecoder d(KeyDecoderOptions{c.utf8, 50});
    std::vector<Key> got;
    std::int64_t last = 0;
    for (const Chunk& chunk : c.chunks) {
      for (Key& k : d.feed(chunk.bytes, chunk.at_ms)) got.push_back(std::move(k));
      last = chunk.at_ms;
    }
    // Far past the 50 ms wait, so whatever the last chunk left open is settled here: a lone Esc
    // comes out as a key, and an unfinished "\x1b[1;5" is dropped.
    for (Key& k : d.flush(last + 1000)) got.push_back(std::move(k));
    EXPECT_EQ(describe(got), describe(c.keys));
    // Catches a decoder that gives the right keys but still holds bytes, which would spoil the
    // next key typed.
    EXPECT_FALSE(d.pending());
  }
}

// The waiting loop polls briefly only while a sequence is open; the Esc must come out
// exactly when its wait has run out, not before.
TEST(KeyDecoder, PendingEscResolvesAtItsDeadline) {
  KeyDecoder d(KeyDecoderOptions{true, 50});
  EXPECT_TRUE(d.feed("\x1b", 1000).empty());
  // Asserted rather than expected, since the deadline checked next has meaning only while
  // something is pending.
  ASSERT_TRUE(d.pending());
  EXPECT_EQ(d.deadline_ms(), 1050);
  // One millisecond early must give nothing, and the next call, at exactly 1000 + 50, must give
  // the Esc: the deadline itself counts as run out.
  EXPECT_TRUE(d.flush(1049).empty());
  EXPECT_EQ(describe(d.flush(1050)), "<27>");
  EXPECT_FALSE(d.pending());

  // A complete key leaves nothing open.
  EXPECT_EQ(describe(d.feed("\x1b[19~", 2000)), "[0,66 s0 f8]");
  EXPECT_FALSE(d.pending());

  // A timed-out Esc comes out before the bytes of the read that follows it.
  EXPECT_TRUE(d.feed("\x1b", 3000).empty());
  // No flush comes between, so feed must notice by itself that 100 ms have passed. Joined to the
  // old Esc, these bytes would wrongly decode as the up arrow.
  EXPECT_EQ(describe(d.feed("[A", 3100)), "<27> '[' 'A'");
}

}  // namespace
}  // namespace bx
