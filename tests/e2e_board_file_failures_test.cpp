// A board file that is not what the door needs (a folder, a FIFO, a device or a link
// in its place, or missing) ends the session with the door's error, and the sysop is
// told which file it was: plx.err names it before the error line, and
// `ballotrix-admin check` names it too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/text_files.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kRun{20000};

std::optional<int> visit(const Board& board, const std::string& keys) {
  Caller caller;
  board.setup_remote(caller.slave_path());
  caller.send(keys);
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
  caller.read_to_end(kRun);
  return door.wait_exit(kRun);
}

void replace_with_folder(const Board& b, const std::string& name) {
  std::filesystem::remove(b.path(name));
  ASSERT_EQ(::mkdir(b.path(name).c_str(), 0755), 0);
}

void replace_with_fifo(const Board& b, const std::string& name) {
  std::filesystem::remove(b.path(name));
  ASSERT_EQ(::mkfifo(b.path(name).c_str(), 0644), 0);
}

// The null device's numbers: reading it gives nothing, writing it takes everything.
void replace_with_device(const Board& b, const std::string& name) {
  std::filesystem::remove(b.path(name));
  ASSERT_EQ(::mknod(b.path(name).c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0) << "mknod needs root";
}

// The first screen plx.lst names.
std::string first_screen(const Board& b) { return split_text_lines(b.read("plx.lst")).at(0); }

TEST(BoardFileFailures, TheFileIsNamedInTheErrorLogAndByTheCheck) {
  using Spoil = std::function<void(const Board&)>;
  struct Case {
    const char* what;
    Spoil spoil;
    std::string keys;   // the caller's: V and a vote, or screen 1
    std::string named;  // the file plx.err and check must name
  } cases[] = {
      {"a folder at plx.lck", [](const Board& b) { replace_with_folder(b, "plx.lck"); }, "\r\rV\r3\r\rQ\r", "plx.lck"},
      {"a FIFO at plx.lck", [](const Board& b) { replace_with_fifo(b, "plx.lck"); }, "\r\rV\r3\r\rQ\r", "plx.lck"},
      {"a device at plx.lck", [](const Board& b) { replace_with_device(b, "plx.lck"); }, "\r\rV\r3\r\rQ\r",
       "plx.lck"},
      {"a folder at voters.dat", [](const Board& b) { replace_with_folder(b, "voters.dat"); }, "\r\rV\r3\r\rQ\r",
       "voters.dat"},
      {"a FIFO at plx.vot", [](const Board& b) { replace_with_fifo(b, "plx.vot"); }, "\r\rQ\r", "plx.vot"},
      {"a device at plx.lst", [](const Board& b) { replace_with_device(b, "plx.lst"); }, "\r\rQ\r", "plx.lst"},
      {"no plx.lst", [](const Board& b) { std::filesystem::remove(b.path("plx.lst")); }, "\r\rQ\r", "plx.lst"},
      {"plx1.dat a link", [](const Board& b) {
         std::filesystem::rename(b.path("plx1.dat"), b.path("opening.ans"));
         std::filesystem::create_symlink("opening.ans", b.path("plx1.dat"));
       }, "\r\rQ\r", "plx1.dat"},
      {"a folder named as screen 1", [](const Board& b) { replace_with_folder(b, first_screen(b)); },
       "\r\r1\r\r\rQ\r", "sunset.ans"},
      {"a folder at plx.pnd", [](const Board& b) { replace_with_folder(b, "plx.pnd"); }, "\r\rQ\r", "plx.pnd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    c.spoil(board);
    EXPECT_EQ(visit(board, c.keys), 0);
    const std::vector<std::string> errors = split_text_lines(board.read("plx.err"));
    EXPECT_EQ(errors.size(), 2u) << printable(board.read("plx.err"));
    if (errors.size() == 2) {
      EXPECT_NE(errors[0].find(c.named), std::string::npos) << printable(errors[0]);
      EXPECT_NE(errors[1].find(" ERROR "), std::string::npos) << printable(errors[1]);
    }
    // Nothing says a file was removed that is still there.
    EXPECT_EQ(board.read("plx.log").find("removed it"), std::string::npos) << printable(board.read("plx.log"));
    board.write("plx.dev", "stdio\r\n");  // the caller's pty is gone; the check is about the board
    const RunResult check = run_program({"sh", "-c", "exec \"$0\" check \"$1\" 2>&1", BALLOTRIX_ADMIN_BINARY,
                                         board.dir()},
                                        kRun);
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find(c.named), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace bx::e2e
