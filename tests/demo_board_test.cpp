// The bundled demo board as the sysop sees it: every screen drawn by the door's own
// renderer into the console, the way the local display shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console_model.h"
#include "support/door_process.h"
#include "terminal/files.h"

namespace bx {
namespace {

// The sysop's console blanks row 1 after each screen (the status line is drawn again),
// so a demo screen that drew anything there would look different to the sysop than to
// the caller: every one keeps row 1 empty.
TEST(DemoBoard, EveryScreenLeavesRow1Empty) {
  const std::string dir = e2e::demo_dir();
  std::vector<std::string> screens = {"plx1.dat", "plx2.dat", "plx3.dat"};
  const auto catalogue = split_text_lines(read_file_bytes(dir + "/plx.lst"));
  ASSERT_GE(catalogue.size(), 10u);
  screens.insert(screens.end(), catalogue.begin(), catalogue.begin() + 10);
  for (const std::string& name : screens) {
    SCOPED_TRACE(name);
    ConsoleModel console;
    console.draw_ansi(read_file_bytes(dir + "/" + name));
    for (int col = 1; col <= 80; ++col) {
      const Cell& cell = console.cell(1, col);
      EXPECT_TRUE(cell.ch == ' ' && (cell.attr & 0x70) == 0) << "column " << col;
    }
  }
}

}  // namespace
}  // namespace bx
