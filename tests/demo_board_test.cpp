// The bundled demo board as the sysop sees it (every screen drawn by the door's own
// renderer into the console, the way the local display shows it) and as a caller's
// UTF-8 terminal shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/console_model.h"
#include "files/text_files.h"
#include "support/door_process.h"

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

// A terminal whose own colours are dark on light (a stock xterm) shows the art as drawn
// only when the art names the background of every cell it covers: a cell left in the
// terminal's own background is a white patch there. The door serves each demo screen on
// its stdio to a tmux pane, the caller's UTF-8 terminal, and every cell of rows 2 to 22
// (row 23 holds the door's own prompt), columns 1 to 79, has a background of the art's.
TEST(DemoBoard, EveryScreenNamesTheBackgroundOfEveryCellOnTheCallersTerminal) {
  e2e::Board board;
  board.setup_remote("stdio utf8");
  const auto catalogue = split_text_lines(read_file_bytes(board.path("plx.lst")));
  ASSERT_GE(catalogue.size(), 20u);
  e2e::TmuxDoor pane(board, e2e::TmuxDoor::Program{{e2e::door_binary(), e2e::kNodeConfig}, 25});
  const std::string prompt = "Press [ENTER] to continue...";
  struct Step {
    std::string name;
    std::vector<std::string> keys;  // from the last screen's prompt to this screen
    std::string marker;             // what only this screen shows
  };
  std::vector<Step> steps = {{"plx1.dat", {}, "The ANSI Screen Voting Booth"},
                             {"plx3.dat", {"Enter"}, e2e::kNodeBbs}};
  for (std::size_t k = 1; k <= 10; ++k)
    steps.push_back({catalogue[k - 1], {"Enter", std::to_string(k), "Enter"}, catalogue[9 + k]});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.keys.empty()) pane.send_keys(step.keys);
    // The prompt comes after the whole screen.
    ASSERT_TRUE(pane.wait_until(
        [&](const std::vector<std::string>& rows) {
          return rows[22].find(prompt) != std::string::npos &&
                 std::any_of(rows.begin(), rows.end(),
                             [&](const std::string& r) { return r.find(step.marker) != std::string::npos; });
        },
        e2e::Ms(20000)))
        << pane.screen_text();
    const auto cells = e2e::pane_cells(pane.screen_with_colours());
    for (int row = 2; row <= 22; ++row)
      for (int col = 1; col <= 79; ++col)
        ASSERT_NE(cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)].bg, -1)
            << "row " << row << ", column " << col << "\n" << pane.screen_text();
  }
}

}  // namespace
}  // namespace bx
