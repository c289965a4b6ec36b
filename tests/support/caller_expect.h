// GoogleTest assertions on what a pty caller receives from the built door.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codec/telnet_codec.h"
#include "codec/utf8_codec.h"
#include "support/door_process.h"

namespace bx::e2e {

// Generous, because a sanitizer build on a loaded machine starts slowly; a passing step
// returns as soon as its bytes are in.
inline constexpr Ms kStep{10000};

// The next bytes at the caller are exactly want (they are read up to the end of want,
// or until the step's deadline when they differ).
inline ::testing::AssertionResult receives(Caller& caller, const std::string& want) {
  const std::string diff = first_difference(caller.read_until(want, kStep), want);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

// Everything the caller gets until the door lets go of the line is exactly want.
inline ::testing::AssertionResult receives_to_end(Caller& caller, const std::string& want) {
  const std::string diff = first_difference(caller.read_to_end(kStep), want);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

// A caller's line by the filters plx.dev's words give it.
struct LineKind {
  const char* words;
  bool telnet = false;
  bool utf8 = false;
};
inline constexpr LineKind kLineKinds[] = {
    {"raw"}, {"telnet", true, false}, {"utf8", false, true}, {"telnet utf8", true, true}};

// The door's CP437 bytes as they reach the caller over the line's filters.
inline std::string wire(const LineKind& kind, const std::string& door_bytes) {
  const std::string out = kind.utf8 ? Utf8Codec::encode(door_bytes) : door_bytes;
  return kind.telnet ? TelnetCodec::encode(out) : out;
}

// What a caller on such a line gets first: the telnet opening, then the first screen.
inline std::string first_bytes(const LineKind& kind, const Board& board) {
  return (kind.telnet ? telnet_opening() : "") + wire(kind, opening_first_screen(board));
}

// Brings a fresh session from the opening to the menu's answer field.
inline void walk_to_menu(Caller& caller, const Board& board) {
  ASSERT_TRUE(receives(caller, opening_first_screen(board)));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, opening_second_screen(board)));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, read_catalogue(board).tally)));
}

}  // namespace bx::e2e
