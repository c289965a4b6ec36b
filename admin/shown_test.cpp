#include "admin/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace bx::admin {
namespace {

// A path is the system's bytes: UTF-8 stays as it is, while control characters (C0, DEL,
// C1) and bytes that are no part of UTF-8 are written as \xNN.
TEST(Shown, PathsAreTheSystemsBytes) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"/srv/Caf\xC3\xA9", "/srv/Caf\xC3\xA9"},
      {"bbs/\xE2\x98\x83 Snow", "bbs/\xE2\x98\x83 Snow"},
      {"a\x1b[2Jb", "a\\x1B[2Jb"},
      {"caf\xE9", "caf\\xE9"},
      {"x\xC2\x9B" "1m", "x\\xC2\\x9B1m"},
      {"del\x7f", "del\\x7F"},
      {"cut \xE2\x98", "cut \\xE2\\x98"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_path(c.bytes), c.shown) << c.bytes;
  // The same bytes as a board text are CP437, a glyph each: what a path must not become.
  EXPECT_EQ(shown("Caf\xC3\xA9"), "Caf\xE2\x94\x9C\xE2\x8C\x90");
}

}  // namespace
}  // namespace bx::admin
