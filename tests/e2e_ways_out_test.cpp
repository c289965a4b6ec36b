// End to end: the built door on the sysop's terminal (a private tmux pane) leaving by its
// unplanned ways out: a failure during start-up, and a signal from the board or the
// system. Each keeps its report on the terminal it hands back and ends with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kStep{10000};

// LOCAL started with no terminal at all (stdin from /dev/null, stdout to a file, as a
// cron job or a service would) has nobody to answer it: it ends at once and says why.
TEST(EndToEndWaysOut, LocalWithoutATerminalEndsAtOnceWithItsReason) {
  const std::string reason = "Ballotrix LOCAL: a local session needs the sysop's terminal";
  Board board;
  ChildDoor door(board, {"LOCAL"}, ChildDoor::Console::kHeadless);
  ASSERT_EQ(door.wait_exit(kStep), 0) << "the door waits with nobody to answer it";
  EXPECT_EQ(door.output().rfind(reason, 0), 0u) << door.output();
  const std::string log = board.read("plx.err");
  EXPECT_EQ(log.rfind(reason, 0), 0u) << log;
  EXPECT_NE(log.find("\r\nBallotrix ERROR 68 at line 0 on "), std::string::npos) << log;
  EXPECT_EQ(board.read("plx.log"), "") << "no session was begun";
}

TEST(EndToEndWaysOut, AStartupFailureLeavesItsReportOnTheSysopsTerminal) {
  const std::string banner = "« Closing the QMZ DOOR and returning to BBS -- Please Wait »";
  const std::vector<std::string> report = {"File not found", "Crap!: Pgm failure in Ballotrix",
                                           "Error  53 in line  0", "", banner};
  Board board;
  std::filesystem::remove(board.path("plx.cfg"));
  // The door ends within moments of starting; the pane's shell keeps its terminal open
  // afterwards, so tmux reads all it wrote.
  TmuxDoor door(board, {"LOCAL"});
  ASSERT_EQ(door.wait_exit(kStep), 0) << door.screen_text();
  ASSERT_TRUE(door.wait_for_text(banner, kStep)) << door.screen_text();

  std::vector<std::string> rows;
  for (std::string r : door.screen()) rows.push_back(r.erase(r.find_last_not_of(' ') + 1));
  auto first = std::find(rows.begin(), rows.end(), report.front());
  ASSERT_GE(rows.end() - first, static_cast<long>(report.size())) << door.screen_text();
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(report.size())), report)
      << door.screen_text();
  EXPECT_EQ(door.screen_text().find("expired"), std::string::npos) << door.screen_text();
  EXPECT_TRUE(matches(board.read("plx.err"),
                      "Ballotrix \"plx.cfg\" (the door's configuration file): not found (the path is read as written, "
                      "from the door's folder, and the case of letters counts) on ##-##-#### at ##:##:##\r\n"
                      "Ballotrix ERROR 53 at line 0 on ##-##-#### at ##:##:##\r\n"))
      << printable(board.read("plx.err"));
}

// The board hanging up (SIGHUP), stopping the door (SIGTERM) or an interrupt (SIGINT)
// at a prompt: the carrier-drop exit, at once, with status 0 and no error record.
TEST(EndToEndWaysOut, ASignalAtAPromptEndsThroughTheCarrierDropExit) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Board board;
    const std::string log_before = board.read("plx.log");
    TmuxDoor door(board, {"LOCAL"});
    ASSERT_TRUE(door.wait_for_text("Press [ENTER] to continue...", kStep)) << door.screen_text();
    ASSERT_EQ(::kill(door.pid(), sig), 0);
    EXPECT_EQ(door.wait_exit(kStep), 0) << door.screen_text();
    EXPECT_TRUE(door.wait_for_text("Carrier Dropped - Returning to " + board.bbs_name(), kStep))
        << door.screen_text();
    EXPECT_FALSE(board.exists("plx.err"));
    EXPECT_EQ(board.read("plx.log"), log_before);
  }
}

}  // namespace
}  // namespace bx::e2e
