// End to end: the built door started the way today's Linux boards start a native door,
// with the drop file in each board's own layout and line ends (for Synchronet and
// ENiGMA½ the very files they wrote, in tests/fixtures/boards/), and the caller where the
// board puts it: on the door's stdin/stdout (a pty, often left in line mode with echo),
// on a socket the door inherits through DOOR32.SYS, or on the connection the recipe's
// start script makes to ENiGMA½'s port; plain bytes unless plx.dev says telnet. The
// recipes in docs/boards.md are checked against these rows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "codec/telnet_codec.h"
#include "support/caller_expect.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

struct BoardCase {
  const char* board;
  Caller::Line link;
  const char* config_eol;  // the sysop's node.cfg, as an editor saved it
  const char* drop_name;
  // Writes the drop file; the caller is given for the socket handle.
  std::function<void(const Board&, const Caller&, const std::string& name)> write_drop;
  const char* user;  // the name the entry line in plx.log begins with
  const char* plx_dev = nullptr;  // line 1 of plx.dev, for a board whose recipe writes one
};

DoorSys door_sys(int line_count, const char* eol, const char* line39, const char* minutes = "60") {
  DoorSys d;
  d.line_count = line_count;
  d.eol = eol;
  d.ansi = line39;
  d.minutes = minutes;
  return d;
}

// The DOOR.SYS d, then empty_lines empty lines (Synchronet's original form pads its 31
// lines so).
auto write_door_sys(DoorSys d, int empty_lines = 0) {
  return [d, empty_lines](const Board& b, const Caller&, const std::string& name) {
    b.write_door_sys(d, name);
    std::string padded = b.read(name);
    for (int i = 0; i < empty_lines; ++i) padded += d.eol;
    b.write(name, padded);
  };
}

// A DOOR32.SYS; a comm type of 2 gets the socket's descriptor as its handle.
auto write_door32(Door32Sys d) {
  return [d](const Board& b, const Caller& c, const std::string& name) {
    Door32Sys dd = d;
    if (dd.comm_type == "2") dd.handle = std::to_string(c.slave_fd());
    b.write_door32(dd, name);
  };
}

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A drop file as a board wrote it on a real call (see docs/boards.md for the boards and
// their settings).
std::string board_fixture(const std::string& name) {
  const std::string bytes = file_bytes(std::string(BALLOTRIX_SOURCE_DIR) + "/tests/fixtures/boards/" + name);
  if (bytes.empty()) throw std::runtime_error("no fixture " + name);
  return bytes;
}

// A DOOR32.SYS of a board with the socket handle on line 2 made the test's own.
std::string with_handle(const std::string& door32, int handle) {
  const std::size_t end = door32.find_first_of("\r\n");
  const std::size_t line2 = door32.find_first_not_of("\r\n", end);
  const std::size_t line2_end = door32.find_first_of("\r\n", line2);
  return door32.substr(0, line2) + std::to_string(handle) + door32.substr(line2_end);
}

// The drop file a board wrote, copied; a DOOR32.SYS of comm type 2 gets the caller's
// socket as its handle.
auto write_fixture(const std::string& fixture) {
  return [fixture](const Board& b, const Caller& c, const std::string& name) {
    const std::string bytes = board_fixture(fixture);
    b.write(name, c.socket() ? with_handle(bytes, c.slave_fd()) : bytes);
  };
}

Door32Sys door32(const char* comm, const char* eol, const char* minutes, const char* real_name = "Ada Lovelace") {
  Door32Sys d;
  d.comm_type = comm;
  d.handle = comm[0] == '0' ? "0" : "";
  d.eol = eol;
  d.minutes = minutes;
  d.real_name = real_name;
  return d;
}

const BoardCase kBoards[] = {
    {"DOOR.SYS of 31 lines and no more (no line 39), LF, stdio in line mode", Caller::Line::kLineModePty,
     "\n", "DOOR.SYS", write_door_sys(door_sys(31, "\n", "")), "Ada Lovelace"},
    {"Synchronet 3.22a, GAP (original) DOOR.SYS: 31 lines then 21 empty, LF, stdio in line mode",
     Caller::Line::kLineModePty, "\n", "DOOR.SYS", write_fixture("synchronet-3.22a-DOOR.SYS-31"), "Otto Ortega"},
    {"Synchronet 3.22a, GAP (extended) DOOR.SYS of 52 lines, N on line 39 and GR on line 20, LF, stdio in "
     "line mode",
     Caller::Line::kLineModePty, "\n", "DOOR.SYS", write_fixture("synchronet-3.22a-DOOR.SYS"), "Otto Ortega"},
    {"Synchronet 3.22a socket door, DOOR32.SYS in capitals, LF, plain bytes", Caller::Line::kTcp, "\n",
     "DOOR32.SYS", write_fixture("synchronet-3.22a-DOOR32.SYS"), "Otto Ortega"},
    {"ENiGMA 2d489bd1, DOOR.SYS of 52 lines, CR LF, 256 minutes, stdio", Caller::Line::kLineModePty, "\r\n",
     "DOOR.SYS", write_fixture("enigma-2d489bd1-DOOR.SYS"), "Vera Valdez"},
    {"ENiGMA 2d489bd1, door32.sys comm type 2 with handle -1, CR LF, 546 minutes, stdio",
     Caller::Line::kLineModePty, "\r\n", "door32.sys", write_fixture("enigma-2d489bd1-door32.sys"),
     "Eve Q Smith Jr"},
    {"Mystic, DOOR.SYS with N on line 39 and GR on line 20, LF, stdio", Caller::Line::kLineModePty, "\n",
     "door.sys", write_door_sys(door_sys(52, "\n", "N")), "Ada Lovelace"},
    {"WWIV 5, door32.sys comm type 0, time in seconds, LF, stdio", Caller::Line::kLineModePty, "\r\n",
     "door32.sys", write_door32(door32("0", "\n", "3600")), "Ada Lovelace"},
    {"Talisman, door32.sys comm type 2, CR LF, the alias when there is no real name, telnet", Caller::Line::kTcp,
     "\r\n", "door32.sys", write_door32(door32("2", "\r\n", "32719", "")), "ada", "telnet"},
};

const std::string kEntryTail = " entered door at ##:##:## on ##-##-####\r\n";

TEST(EndToEndBoards, EachBoardsDropFileAndLineServeTheCaller) {
  for (const BoardCase& c : kBoards) {
    SCOPED_TRACE(c.board);
    Board board;
    Caller caller(c.link);
    board.write_config(kNodeConfig, kNodeBbs, c.drop_name, "NO", 10, c.config_eol);
    c.write_drop(board, caller, c.drop_name);
    ASSERT_FALSE(board.exists("plx.dev")) << "the demo board has none";
    if (c.plx_dev) board.write_com1(c.plx_dev);
    // A byte 255 of the art reaches the caller once, on any line but a telnet one.
    board.write("plx3.dat", "\xff" + board.read("plx3.dat"));
    const bool telnet = c.plx_dev && std::string(c.plx_dev) == "telnet";
    auto wire = [telnet](const std::string& bytes) { return telnet ? TelnetCodec::encode(bytes) : bytes; };
    const std::string log_before = board.read("plx.log");
    const unsigned modes_before = caller.local_modes();
    const bool stdio = c.link != Caller::Line::kTcp;
    ChildDoor door(board, {kNodeConfig}, stdio ? ChildDoor::Console::kStdio : ChildDoor::Console::kHeadless,
                   &caller);

    // Nothing before the first screen but a telnet line's requests.
    ASSERT_TRUE(receives(caller, (telnet ? telnet_opening() : "") + wire(opening_first_screen(board))));
    caller.send("\r");
    ASSERT_TRUE(receives(caller, wire(opening_second_screen(board))));
    caller.send("\r");
    ASSERT_TRUE(receives(caller, wire("\r\n" + menu_bytes(board, read_catalogue(board).tally))));
    caller.send("Q\r");
    EXPECT_TRUE(receives_to_end(caller, wire("Q\r\n" + blank_answer_field() + quit_bytes(board))));
    EXPECT_EQ(door.wait_exit(kStep), 0);
    if (stdio) {
      EXPECT_EQ(caller.local_modes(), modes_before) << "the board's line mode and echo are back";
      EXPECT_NE(modes_before & ECHO, 0u);
    }
    EXPECT_EQ(board.read("plx.err"), "");
    const std::string log = board.read("plx.log");
    ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0);
    EXPECT_TRUE(matches(log.substr(log_before.size()), c.user + kEntryTail)) << printable(log);
  }
}

// Synchronet with "Use Real Names" Yes, as its recipe says: the DOOR.SYS of the stdio way
// and the DOOR32.SYS of the socket way carry one name, so a caller who comes in once each
// way votes once, in either order.
TEST(EndToEndBoards, SynchronetBothWaysKeyOnOneName) {
  for (bool socket_first : {false, true}) {
    SCOPED_TRACE(socket_first ? "socket way first" : "stdio way first");
    Board board;
    const std::string voters_before = board.read("voters.dat");
    std::vector<std::string> tally = read_catalogue(board).tally;
    for (int call = 0; call < 2; ++call) {
      const bool socket = (call == 0) == socket_first;
      SCOPED_TRACE(socket ? "socket way" : "stdio way");
      Caller caller(socket ? Caller::Line::kTcp : Caller::Line::kLineModePty);
      const char* drop = socket ? "DOOR32.SYS" : "DOOR.SYS";
      board.write_config(kNodeConfig, kNodeBbs, drop, "NO", 10, "\n");
      write_fixture(socket ? "synchronet-3.22a-DOOR32.SYS" : "synchronet-3.22a-DOOR.SYS")(board, caller, drop);
      ChildDoor door(board, {kNodeConfig}, socket ? ChildDoor::Console::kHeadless : ChildDoor::Console::kStdio,
                     &caller);
      walk_to_menu(caller, board);
      if (HasFatalFailure()) return;
      caller.send("V\r");
      if (call == 0) {
        ASSERT_TRUE(receives(caller, "V\r\n" + blank_answer_field() + vote_check() + vote_question()));
        caller.send("3\r");
        ASSERT_TRUE(receives(caller, "3\r\n" + vote_told("  Thank you for Voting!" + std::string(33, ' '))));
        tally[2] = tally_field(tally_count(tally[2]) + 1);
      } else {
        ASSERT_TRUE(receives(caller, "V\r\n" + blank_answer_field() + vote_check() +
                                         vote_told("  You have already voted for a ANSI screen!  ")));
      }
      caller.send("\r");
      ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, tally)));
      caller.send("Q\r");
      EXPECT_TRUE(receives_to_end(caller, "Q\r\n" + blank_answer_field() + quit_bytes(board)));
      EXPECT_EQ(door.wait_exit(kStep), 0);
    }
    EXPECT_EQ(board.read("voters.dat"), voters_before + "Otto Ortega\r\n");
    EXPECT_EQ(board.read("plx.err"), "");
  }
}

// ENiGMA½'s io: socket waits on a port of its own ({srvPort}) for the door to connect.
// The start script of docs/boards.md, taken from there with the door's folder and
// program put in, connects with bash alone and gives the door that connection as its
// standard input and output: the booth reaches the board's port as plain bytes and a
// vote is kept under the name of ENiGMA½'s door32.sys. With nobody at the port, the
// script ends with status 1 and never starts the door.
std::string enigma_socket_script(const Board& board) {
  std::istringstream doc(file_bytes(std::string(BALLOTRIX_SOURCE_DIR) + "/docs/boards.md"));
  std::string script, line;
  bool in_block = false;
  while (std::getline(doc, line)) {
    if (!in_block && line == "    #!/bin/bash") in_block = true;
    if (!in_block) continue;
    if (!line.starts_with("    ")) break;
    script += line.substr(4) + "\n";
  }
  if (script.find("/dev/tcp") == std::string::npos) return "";
  auto put = [&](const std::string& from, const std::string& to) {
    const std::size_t at = script.find(from);
    if (at != std::string::npos) script.replace(at, from.size(), to);
  };
  put("cd /opt/ballotrix", "cd '" + board.dir() + "'");
  put("./ballotrix", "'" + door_binary() + "'");
  return script;
}

TEST(EndToEndBoards, EnigmaSocketScriptConnectsToTheBoardsPort) {
  Board board;
  const std::string script = enigma_socket_script(board);
  ASSERT_NE(script, "") << "docs/boards.md has no start script that connects with /dev/tcp";
  const std::string script_path = board.beside("run-socket.sh");
  {
    std::ofstream(script_path, std::ios::binary) << script;
  }
  board.write_config("node1.cfg", kNodeBbs, "door32.sys", "NO", 10, "\r\n");
  board.write("door32.sys", board_fixture("enigma-2d489bd1-door32.sys"));
  const std::string voters_before = board.read("voters.dat");
  DoorLaunch by_script;
  by_script.program = "/bin/bash";

  Caller caller(Caller::Line::kBoardPort);
  ChildDoor door(board, {script_path, "1", std::to_string(caller.board_port())}, ChildDoor::Console::kHeadless,
                 nullptr, {}, by_script);
  ASSERT_TRUE(caller.accept_door(kStep)) << "the script did not connect to the board's port";
  walk_to_menu(caller, board);
  if (HasFatalFailure()) return;
  caller.send("V\r");
  ASSERT_TRUE(receives(caller, "V\r\n" + blank_answer_field() + vote_check() + vote_question()));
  caller.send("3\r");
  ASSERT_TRUE(receives(caller, "3\r\n" + vote_told("  Thank you for Voting!" + std::string(33, ' '))));
  caller.send("\r");
  std::vector<std::string> tally = read_catalogue(board).tally;
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, tally)));
  caller.send("Q\r");
  EXPECT_TRUE(receives_to_end(caller, "Q\r\n" + blank_answer_field() + quit_bytes(board)));
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_EQ(board.read("plx.err"), "");
  EXPECT_EQ(board.read("voters.dat"), voters_before + "Eve Q Smith Jr\r\n");

  int closed_port = 0;
  {
    Listener gone;
    closed_port = gone.port();
  }
  const std::string log = board.read("plx.log");
  ChildDoor refused(board, {script_path, "1", std::to_string(closed_port)}, ChildDoor::Console::kHeadless,
                    nullptr, {}, by_script);
  EXPECT_EQ(refused.wait_exit(kStep), 1);
  EXPECT_EQ(board.read("plx.log"), log) << "the door did not start";
}

// A socket of the kind asked for, open in the door as it starts (not closed at exec), at
// a number the harness does not use: listening on the loopback interface, or never
// connected at all.
int inherited_socket(bool listening) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listening) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 1) != 0) return -1;
  }
  const int high = ::fcntl(s, F_DUPFD, 200);
  ::close(s);
  return high;
}

// A DOOR32.SYS handle that is not what the comm type says: a clear error in plx.err, the
// door ends at once, and nothing is sent anywhere.
TEST(EndToEndBoards, Door32HandleOfTheWrongKindIsAStartupError) {
  const int listening = inherited_socket(true), unconnected = inherited_socket(false);
  ASSERT_GE(listening, 0);
  ASSERT_GE(unconnected, 0);
  const std::string l = std::to_string(listening), u = std::to_string(unconnected);
  struct Case {
    std::string what;
    std::string comm_type;
    std::string handle;
    std::string why;  // the explanation line in plx.err
  } cases[] = {
      {"a socket the board listens on", "2", l,
       "descriptor " + l + " handed over as the caller's socket: a listening socket, not a caller's connection "
                           "(the board must hand over the accepted one)"},
      {"a socket never connected", "2", u,
       "descriptor " + u + " handed over as the caller's socket: a socket not connected to a caller"},
      {"a socket handle that is not open", "2", "77",
       "descriptor 77 handed over as the caller's socket: not an open descriptor"},
      {"a serial handle that is not open", "1", "78",
       "descriptor 78 handed over as the caller's serial line: not an open descriptor"},
      {"a socket handle that is the door's stdout, not a socket", "2", "1",
       "descriptor 1 handed over as the caller's socket: not a socket"},
      {"an unknown comm type", "3", "5", "comm type \"3\" with handle \"5\" is not a line the door can take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    Door32Sys d;
    d.comm_type = c.comm_type;
    d.handle = c.handle;
    board.write_config(kNodeConfig, kNodeBbs, "door32.sys");
    board.write_door32(d);
    ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
    EXPECT_EQ(door.wait_exit(kStep), 0);
    EXPECT_TRUE(matches(board.read("plx.err"), "Ballotrix DOOR32.SYS: " + c.why +
                                                   " on ##-##-#### at ##:##:##\r\n"
                                                   "Ballotrix ERROR 68 at line 0 on ##-##-#### at ##:##:##\r\n"))
        << printable(board.read("plx.err"));
  }
  ::close(listening);
  ::close(unconnected);
}

// Keys of today's terminals at the menu: DEL erases like Backspace, and an Enter sent as
// CR LF, CR NUL or a lone LF is one Enter (the second byte is not a second, empty answer).
TEST(EndToEndBoards, DelAndEveryFormOfEnterFromTheCaller) {
  for (Caller::Line link : {Caller::Line::kTcp, Caller::Line::kLineModePty}) {
    SCOPED_TRACE(link == Caller::Line::kTcp ? "socket" : "stdio");
    Board board;
    Caller caller(link);
    board.write_config(kNodeConfig, kNodeBbs, "door32.sys");
    Door32Sys d;
    d.comm_type = link == Caller::Line::kTcp ? "2" : "0";
    d.handle = link == Caller::Line::kTcp ? std::to_string(caller.slave_fd()) : "0";
    board.write_door32(d);
    ChildDoor door(board, {kNodeConfig},
                   link == Caller::Line::kTcp ? ChildDoor::Console::kHeadless : ChildDoor::Console::kStdio,
                   &caller);
    walk_to_menu(caller, board);
    if (HasFatalFailure()) return;
    const Catalogue cat = read_catalogue(board);
    const std::string view_two = "\r\n" + blank_answer_field() + screen_bytes(board, cat.files[1]) +
                                 esc("[23;01H") + continue_prompt_bytes();
    const std::string back = "\r\n" + menu_bytes(board, cat.tally);

    caller.send("9\x7f" "2\r\n");  // typed 9, erased it with DEL, then 2 and CR LF
    ASSERT_TRUE(receives(caller, "9\b \b2" + view_two));
    caller.send(std::string("\r\0", 2));  // CR NUL ends the pause once
    ASSERT_TRUE(receives(caller, back));
    caller.send("2\n");  // a lone LF is Enter
    ASSERT_TRUE(receives(caller, "2" + view_two));
    caller.send("\r\n");
    ASSERT_TRUE(receives(caller, back));
    caller.send("\x7f\x7fq\r\n");  // DEL on an empty answer sends nothing
    EXPECT_TRUE(receives_to_end(caller, "q\r\n" + blank_answer_field() + quit_bytes(board)));
    EXPECT_EQ(door.wait_exit(kStep), 0);
  }
}

// A socket door whose board hands over the caller's own telnet connection (Talisman,
// Maximus): plx.dev's line 1 holds only the word, and the inherited socket speaks telnet:
// the door's requests first, every byte 255 doubled, the client's IAC commands and the
// NUL of CR NUL taken out.
TEST(EndToEndBoards, Door32SocketTakesTheWordsOfPlxDev) {
  Board board;
  Caller caller(Caller::Line::kTcp);
  board.write_config(kNodeConfig, kNodeBbs, "door32.sys");
  Door32Sys d;
  d.handle = std::to_string(caller.slave_fd());
  board.write_door32(d);
  board.write_com1("telnet");
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless, &caller);

  auto wire = [](const std::string& bytes) { return TelnetCodec::encode(bytes); };
  ASSERT_TRUE(receives(caller, TelnetCodec().start() + wire(opening_first_screen(board))));
  const std::string iac_ayt = "\xff\xf6";  // Are You There: a command, no data
  caller.send(iac_ayt + std::string("\r\0", 2));
  ASSERT_TRUE(receives(caller, wire(opening_second_screen(board))));
  caller.send("\r\n");
  ASSERT_TRUE(receives(caller, wire("\r\n" + menu_bytes(board, read_catalogue(board).tally))));
  caller.send("q\r\n");
  EXPECT_TRUE(receives_to_end(caller, wire("q\r\n" + blank_answer_field() + quit_bytes(board))));
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_EQ(board.read("plx.err"), "");
}

// Minutes no session lasts, on the sysop's console: the time field shows the largest
// value its five cells hold, and the time keys redraw it there without pushing row 24
// into row 25 or scrolling the screen.
TEST(EndToEndBoards, AbsurdMinutesKeepTheTimeFieldInItsCells) {
  Board board;
  Caller caller;
  DoorSys d;
  d.minutes = "10004";  // 10003 left once the held-back minute is taken
  board.setup_remote(caller.slave_path(), d);
  TmuxDoor sysop(board, {kNodeConfig});
  walk_to_menu(caller, board);
  if (HasFatalFailure()) return;
  auto field_shows = [&](std::vector<std::string> texts) {
    return sysop.wait_until(
        [&](const std::vector<std::string>& rows) {
          for (const std::string& t : texts)
            if (cells(rows[23], 76, 80) == t) return true;
          return false;
        },
        kStep);
  };
  ASSERT_TRUE(field_shows({" 9999"})) << sysop.screen_text();
  const std::string legend = sysop.row(25);
  const std::string row23 = sysop.row(23);
  sysop.send_keys({"Up"});
  sysop.send_keys({"Down", "Down", "Down"});  // 10008, then 9993 (9992 if a minute passed)
  EXPECT_TRUE(field_shows({" 9993", " 9992"})) << sysop.screen_text();
  EXPECT_EQ(sysop.row(25), legend) << sysop.screen_text();
  EXPECT_EQ(sysop.row(23), row23) << sysop.screen_text();
  EXPECT_EQ(cells(sysop.row(24), 60, 65), "(9600)") << sysop.screen_text();
  caller.send("Q\r");
  caller.read_to_end(kStep);
  EXPECT_EQ(sysop.wait_exit(kStep), 0);
}

// --help and --version answer on stdout and touch nothing: no plx.err, no log line,
// even in a directory without any of the door's files.
TEST(EndToEndBoards, HelpAndVersion) {
  struct Case {
    const char* arg;
    const char* starts;
  } cases[] = {{"--version", "Ballotrix 1.0\n"}, {"--help", "Usage: ballotrix "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Board board;
    const std::string log = board.read("plx.log");
    ChildDoor door(board, {c.arg}, ChildDoor::Console::kHeadless);
    EXPECT_EQ(door.wait_exit(kStep), 0);
    EXPECT_TRUE(door.output().starts_with(c.starts)) << printable(door.output());
    EXPECT_FALSE(board.exists("plx.err"));
    EXPECT_EQ(board.read("plx.log"), log);
  }
  Board board;
  ChildDoor door(board, {"--version"}, ChildDoor::Console::kHeadless);
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_EQ(door.output(), "Ballotrix 1.0\n");
}

}  // namespace
}  // namespace bx::e2e
