// End to end: the keys a caller sent before hanging up are read and acted on, whatever
// filters the line has (plx.dev's words raw, telnet, utf8, telnet utf8), as on a plain
// line. The built door serves a loopback TCP connection started the inetd way (plx.dev
// "stdio <words>") and a pty that plx.dev names; the caller answers the vote question and
// hangs up at once, or types a whole visit ahead and half-closes the connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/caller_expect.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

const std::string kThanks = "  Thank you for Voting!" + std::string(33, ' ');

// Whether the call added Ada's vote for screen 3 to what the board held before it.
::testing::AssertionResult counted(const Board& board, const std::string& voters_before, const Catalogue& before) {
  const std::string voters = board.read("voters.dat");
  const std::string field = read_catalogue(board).tally[2];
  const std::string want_field = tally_field(tally_count(before.tally[2]) + 1);
  if (voters == voters_before + "Ada Lovelace\r\n" && field == want_field) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "voters.dat " << printable(voters) << ", screen 3's votes \"" << field
                                       << "\" (want \"" << want_field << "\")";
}

// The bytes a pty slave holds for its reader (the door).
int queued_for_door(int slave) {
  int n = -1;
  return ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the pty slave holds n bytes for the door; false at the deadline.
bool wait_queued(int slave, int n) {
  for (auto until = std::chrono::steady_clock::now() + kStep; std::chrono::steady_clock::now() < until;) {
    if (queued_for_door(slave) == n) return true;
    ::poll(nullptr, 0, 1);
  }
  return false;
}

// On a pty the kernel throws away what the door has not read when the caller hangs up,
// so the answer is sent while the door is stopped, and the caller hangs up once the door
// has taken it off the line: the keys are then in the door's hands, unprocessed or not.
void send_to_stopped_door_then_hang_up(Caller& caller, ChildDoor& door, const std::string& keys) {
  const int slave = ::open(caller.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(::kill(door.pid(), SIGSTOP), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(door.pid()), &info, WSTOPPED), 0);
  caller.send(keys);
  EXPECT_TRUE(wait_queued(slave, static_cast<int>(keys.size()))) << "the answer did not reach the line";
  ASSERT_EQ(::kill(door.pid(), SIGCONT), 0);
  EXPECT_TRUE(wait_queued(slave, 0)) << "the door did not read its line";
  caller.hang_up();
  ::close(slave);
}

// A caller who answers the vote question and Enter and hangs up at once has voted: on a
// connection the end of the stream, or a reset (a client that closes with the door's
// output unread sends one), follows the answer; on a pty the hang-up follows the door's
// taking the answer off the line.
TEST(EndToEndHangUp, AnAnswerAndAnImmediateHangUpAreCountedOnEveryLineKind) {
  enum class Way { kEnd, kReset, kPty };
  for (const Way way : {Way::kEnd, Way::kReset, Way::kPty}) {
    for (const LineKind& kind : kLineKinds) {
      const bool pty = way == Way::kPty;
      SCOPED_TRACE(std::string(pty ? "pty, " : way == Way::kReset ? "connection reset, " : "connection, ") + kind.words);
      Board board;
      Caller caller(pty ? Caller::Line::kPty : Caller::Line::kTcp);
      board.setup_remote((pty ? caller.slave_path() : std::string("stdio")) + " " + kind.words);
      const Catalogue before = read_catalogue(board);
      const std::string voters_before = board.read("voters.dat");
      std::optional<ChildDoor> door;
      if (pty) {
        door.emplace(board, std::vector<std::string>{kNodeConfig}, ChildDoor::Console::kHeadless);
      } else {
        door.emplace(board, std::vector<std::string>{kNodeConfig}, caller.slave_fd());
        caller.release_slave();
      }

      ASSERT_TRUE(receives(caller, first_bytes(kind, board)));
      caller.send("\r");
      ASSERT_TRUE(receives(caller, wire(kind, opening_second_screen(board))));
      caller.send("\r");
      ASSERT_TRUE(receives(caller, wire(kind, "\r\n" + menu_bytes(board, before.tally))));
      caller.send("V\r");
      ASSERT_TRUE(receives(caller, wire(kind, "V\r\n" + blank_answer_field() + vote_check() + vote_question())));
      if (pty) {
        send_to_stopped_door_then_hang_up(caller, *door, "3\r");
        if (HasFatalFailure()) return;
      } else {
        caller.send("3\r");
        if (way == Way::kReset) caller.reset_connection();
        else caller.hang_up();
      }
      EXPECT_EQ(door->wait_exit(kStep), 0);
      EXPECT_TRUE(counted(board, voters_before, before));
    }
  }
}

// A whole visit typed ahead, then the caller's side of the connection shut (a half-close):
// the door serves the visit byte for byte and counts its vote, up to where it finds the
// end of the caller's keys, which it takes as a hang-up.
TEST(EndToEndHangUp, AWholeVisitBeforeAHalfCloseIsServedWholeOnEveryLineKind) {
  for (const LineKind& kind : kLineKinds) {
    SCOPED_TRACE(kind.words);
    Board board;
    Caller caller(Caller::Line::kTcp);
    board.setup_remote(std::string("stdio ") + kind.words);
    const Catalogue before = read_catalogue(board);
    const std::string voters_before = board.read("voters.dat");
    ChildDoor door(board, {kNodeConfig}, caller.slave_fd());
    caller.release_slave();

    caller.send("\r\rV\r3\r\r");
    caller.half_close();
    // The end of the caller's keys is found at the first look at the line after the
    // last of them, wherever the door is then (the menu's screen, or its answer field).
    const std::string got = caller.read_to_end(kStep);
    const std::string served = first_bytes(kind, board) +
                               wire(kind, opening_second_screen(board) + "\r\n" + menu_bytes(board, before.tally) +
                                              "V\r\n" + blank_answer_field() + vote_check() + vote_question() +
                                              "3\r\n" + vote_told(kThanks) + "\r\n");
    std::vector<std::string> after = before.tally;
    after[2] = tally_field(tally_count(before.tally[2]) + 1);
    const std::string visit = served + wire(kind, menu_bytes(board, after));
    EXPECT_GE(got.size(), served.size());
    EXPECT_EQ(first_difference(got, visit.substr(0, got.size())), "");
    EXPECT_EQ(door.wait_exit(kStep), 0);
    EXPECT_TRUE(counted(board, voters_before, before));
  }
}

}  // namespace
}  // namespace bx::e2e
