// GoogleTest assertions on what a pty caller receives from the built door.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

// Brings a fresh session from the opening to the menu's answer field.
inline void walk_to_menu(Caller& caller, const Board& board) {
  ASSERT_TRUE(receives(caller, opening_first_screen(board)));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, opening_second_screen(board)));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, read_catalogue(board).tally)));
}

}  // namespace bx::e2e
