// End to end: the built door on a telnet connection, started for one connection the way
// inetd starts a program (the connection on its stdin and stdout, plx.dev saying
// "stdio telnet"). The Debian telnet client runs in a tmux pane as a caller would run
// it; a bare socket plays a client that never answers negotiation, or floods it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "codec/telnet_codec.h"
#include "support/caller_expect.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

using namespace telnet;

std::string cmd(int verb, int option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

const std::string kOpening = telnet_opening();

std::string wire(const std::string& door_bytes) { return TelnetCodec::encode(door_bytes); }

// The rows of the sysop's view (the console keeps rows 24 and 25 for the status line).
std::vector<std::string> view_rows(const std::vector<std::string>& rows) {
  return {rows.begin(), rows.begin() + 23};
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

bool shows(const std::vector<std::string>& rows, const std::string& text) {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// A UTF-8 terminal running telnet shows each screen as the sysop's console shows it:
// the art's blocks and frames, the guillemets, the menu, cell for cell. The client's
// pane is as tall as the console's view, so both scroll alike.
TEST(EndToEndTelnet, TelnetClientOnAUtf8TerminalSeesWhatTheConsoleShows) {
  Board board;
  board.write_config(kNodeConfig, board.bbs_name(), "DOOR.SYS");
  board.write_door_sys({});
  board.write_com1("stdio telnet utf8");
  const Catalogue before = read_catalogue(board);
  const std::string voters_before = board.read("voters.dat");

  TmuxDoor console(board, {"LOCAL"});
  Listener listener;
  TmuxDoor client(board, TmuxDoor::Program{{"telnet", "127.0.0.1", std::to_string(listener.port())}, 23});
  const int connection = listener.accept_one(kStep);
  ASSERT_GE(connection, 0) << "telnet did not connect";
  ChildDoor door(board, {kNodeConfig}, connection);
  ::close(connection);

  struct Step {
    const char* name;
    std::vector<std::string> keys;  // sent to both before the step
    std::string marker;             // text the step's screen shows when it is complete
  };
  const Step steps[] = {
      {"first opening screen", {}, "The ANSI Screen Voting Booth"},
      {"second opening screen", {"Enter"}, "Welcome to  " + board.bbs_name()},
      {"menu", {"Enter"}, "Enter your selection"},
      {"screen 1", {"1", "Enter"}, "Press [ENTER] to continue..."},
      {"menu again", {"Enter"}, "Enter your selection"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.keys.empty()) {
      console.send_keys(step.keys);
      client.send_keys(step.keys);
    }
    ASSERT_TRUE(console.wait_until(
        [&](const std::vector<std::string>& rows) {
          return shows(rows, step.marker) && (step.keys.size() < 2 || !shows(rows, "Enter your selection"));
        },
        kStep))
        << console.screen_text();
    const std::vector<std::string> want = view_rows(console.screen());
    EXPECT_TRUE(client.wait_until([&](const std::vector<std::string>& rows) { return view_rows(rows) == want; },
                                  kStep))
        << "console:\n" << joined(want) << "telnet:\n" << joined(view_rows(client.screen()));
  }

  client.send_keys({"V", "Enter"});
  ASSERT_TRUE(client.wait_for_text("Which screen was your favorite", kStep)) << client.screen_text();
  client.send_keys({"3", "Enter"});
  ASSERT_TRUE(client.wait_for_text("Thank you for Voting!", kStep)) << client.screen_text();
  client.send_keys({"Enter"});
  ASSERT_TRUE(client.wait_for_text("Enter your selection", kStep)) << client.screen_text();
  client.send_keys({"Q", "Enter"});
  EXPECT_TRUE(client.wait_for_text("« Closing the DOOR and returning you to BBS... »", kStep))
      << client.screen_text();
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_TRUE(client.wait_for_text("Connection closed by foreign host.", kStep)) << client.screen_text();

  EXPECT_EQ(board.read("voters.dat"), voters_before + "Ada Lovelace\r\n");
  EXPECT_EQ(read_catalogue(board).tally[2], tally_field(tally_count(before.tally[2]) + 1));
}

// A client that never answers the door's requests and floods it with its own still gets
// the booth byte for byte, whether the door was started for its connection the inetd way
// or handed the socket through DOOR32.SYS (comm type 2, `telnet` in plx.dev): each unknown
// option refused once, subnegotiations skipped, every byte value it types (from 32 on)
// echoed with 255 doubled. When the door ends, the board's own descriptor of the
// connection still reaches the caller: the door closed its descriptors and never shut
// the connection down.
TEST(EndToEndTelnet, AClientThatNeverAnswersOrFloodsNegotiationGetsTheBooth) {
  for (bool door32 : {false, true}) {
    SCOPED_TRACE(door32 ? "DOOR32.SYS comm type 2" : "inetd, stdio telnet");
    Board board;
    Caller caller(Caller::Line::kTcp);
    const int board_end = ::dup(caller.slave_fd());
    ASSERT_GE(board_end, 0);
    std::optional<ChildDoor> door;
    if (door32) {
      board.write_config(kNodeConfig, kNodeBbs, "door32.sys");
      Door32Sys d;
      d.handle = std::to_string(caller.slave_fd());
      board.write_door32(d);
      board.write_com1("telnet");
      door.emplace(board, std::vector<std::string>{kNodeConfig}, ChildDoor::Console::kHeadless, &caller);
    } else {
      board.setup_remote("stdio telnet");
      door.emplace(board, std::vector<std::string>{kNodeConfig}, caller.slave_fd());
    }
    caller.release_slave();

    ASSERT_TRUE(receives(caller, kOpening + wire(opening_first_screen(board))));
    caller.send(std::string("\r\0", 2));
    ASSERT_TRUE(receives(caller, wire(opening_second_screen(board))));

    std::string flood;
    for (int i = 0; i < 3000; ++i)
      flood += cmd(kDo, 24) + cmd(kWill, 31) + "\xFF\xFA\x18" + std::string(40, 'x') + "\xFF\xF0";
    caller.send(flood + "\r\n");
    ASSERT_TRUE(receives(caller, cmd(kWont, 24) + cmd(kDont, 31) +
                                     wire("\r\n" + menu_bytes(board, read_catalogue(board).tally))));

    std::string typed;
    for (int v = 128; v < 256; ++v) typed += static_cast<char>(v);
    for (int v = 32; v < 127; ++v)
      if (v != ';') typed += static_cast<char>(v);  // a semicolon would start a type-ahead answer
    caller.send(wire(typed) + "\r");
    // Longer than the field: what its echo left is blanked.
    ASSERT_TRUE(receives(caller, wire(typed + "\r\n" + answer_field() + std::string(typed.size(), ' ') + answer_field())));

    caller.send("Q\r");
    ASSERT_TRUE(receives(caller, wire("Q\r\n" + blank_answer_field() + quit_bytes(board))));
    EXPECT_EQ(door->wait_exit(kStep), 0);
    const std::string back = "Back at the board.\r\n";
    ASSERT_EQ(::write(board_end, back.data(), back.size()), static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(receives(caller, back));
    ::close(board_end);
    EXPECT_TRUE(receives_to_end(caller, ""));
  }
}

// A reset connection is a lost carrier: the door ends at once with status 0, and no vote
// or voter is stored.
TEST(EndToEndTelnet, AResetConnectionIsALostCarrier) {
  Board board;
  Caller caller(Caller::Line::kTcp);
  board.setup_remote("stdio telnet");
  const std::string tally_before = board.read("plx.vot");
  const std::string voters_before = board.read("voters.dat");
  ChildDoor door(board, {kNodeConfig}, caller.slave_fd());
  caller.release_slave();
  ASSERT_TRUE(receives(caller, kOpening + wire(opening_first_screen(board))));
  caller.reset_connection();
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_EQ(board.read("plx.vot"), tally_before);
  EXPECT_EQ(board.read("voters.dat"), voters_before);
}

}  // namespace
}  // namespace bx::e2e
