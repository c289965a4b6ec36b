// End to end: a caller is served alike on every line kind (plx.dev's words raw, telnet,
// utf8, telnet utf8). Every way a terminal sends Enter (CR, CR LF, CR NUL, a lone LF)
// is one Enter on each of them, so CR LF followed by a lone LF is two: the built door
// serves a loopback TCP connection started the inetd way ("stdio <words>").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/caller_expect.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

TEST(EndToEndLineKinds, EveryFormOfEnterIsOneEnterOnEveryLineKind) {
  using namespace std::string_literals;
  for (const LineKind& kind : kLineKinds) {
    SCOPED_TRACE(kind.words);
    Board board;
    Caller caller(Caller::Line::kTcp);
    board.setup_remote(std::string("stdio ") + kind.words);
    const Catalogue before = read_catalogue(board);
    const std::string voters_before = board.read("voters.dat");
    ChildDoor door(board, {kNodeConfig}, caller.slave_fd());
    caller.release_slave();

    ASSERT_TRUE(receives(caller, first_bytes(kind, board)));
    // Both opening screens: CR LF, then a lone LF.
    caller.send("\r\n\n");
    ASSERT_TRUE(receives(caller, wire(kind, opening_second_screen(board) + "\r\n" + menu_bytes(board, before.tally))));
    caller.send("V\r\0"s);
    ASSERT_TRUE(receives(caller, wire(kind, "V\r\n" + blank_answer_field() + vote_check() + vote_question())));
    caller.send("3\n");
    const std::string thanks = "  Thank you for Voting!" + std::string(33, ' ');
    ASSERT_TRUE(receives(caller, wire(kind, "3\r\n" + vote_told(thanks))));
    caller.send("\r");
    std::vector<std::string> after = before.tally;
    after[2] = tally_field(tally_count(before.tally[2]) + 1);
    ASSERT_TRUE(receives(caller, wire(kind, "\r\n" + menu_bytes(board, after))));
    caller.hang_up();
    EXPECT_EQ(door.wait_exit(kStep), 0);
    EXPECT_EQ(board.read("voters.dat"), voters_before + "Ada Lovelace\r\n");
  }
}

}  // namespace
}  // namespace bx::e2e
