// End to end: the built door serving a remote caller, played on the master side of a
// pty that plx.dev names as COM1 (or, for a board that runs doors on the caller's own
// terminal, the door's stdin/stdout). The caller's bytes are asserted exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/caller_expect.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

using std::chrono::steady_clock;

const std::string kEntryLine = "Ada Lovelace entered door at ##:##:## on ##-##-####\r\n";

// The headless console too: a board that starts its doors without a terminal.
TEST(EndToEndRemote, WholeRoadReachesTheCallerByteForByte) {
  Board board;
  Caller caller;
  board.setup_remote(caller.slave_path());
  const Catalogue before = read_catalogue(board);
  const std::string voters_before = board.read("voters.dat");
  const std::string log_before = board.read("plx.log");
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);

  walk_to_menu(caller, board);
  if (HasFatalFailure()) return;

  caller.send("1\r");
  ASSERT_TRUE(receives(caller, "1\r\n" + blank_answer_field() +
                                   screen_bytes(board, before.files[0]) + esc("[23;01H") +
                                   continue_prompt_bytes()));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, before.tally)));

  caller.send("V\r");
  ASSERT_TRUE(receives(caller, "V\r\n" + blank_answer_field() + vote_check() + vote_question()));
  caller.send("11\r");  // out of range: blanked, then asked again
  ASSERT_TRUE(receives(caller, "11\r\n" + answer_field() + "  " + vote_question()));
  caller.send("3\r");
  ASSERT_TRUE(
      receives(caller, "3\r\n" + vote_told("  Thank you for Voting!" + std::string(33, ' '))));
  caller.send("\r");
  std::vector<std::string> after = before.tally;
  after[2] = tally_field(tally_count(before.tally[2]) + 1);
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, after)));

  caller.send("v\r");
  ASSERT_TRUE(receives(caller, "v\r\n" + blank_answer_field() + vote_check() +
                                   vote_told("  You have already voted for a ANSI screen!  ")));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, after)));

  caller.send("Q\r");
  EXPECT_TRUE(receives_to_end(caller, "Q\r\n" + blank_answer_field() + quit_bytes(board)));
  EXPECT_TRUE(caller.door_closed_line());
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_EQ(door.output(), "") << "a headless console paints nothing";

  std::string tally;
  for (int k = 0; k < 10; ++k)
    tally += std::to_string(tally_count(before.tally[k]) + (k == 2 ? 1 : 0)) + "\r\n";
  EXPECT_EQ(board.read("plx.vot"), tally);
  EXPECT_EQ(board.read("voters.dat"), voters_before + "Ada Lovelace\r\n");
  const std::string log = board.read("plx.log");
  ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0);
  const std::string added = log.substr(log_before.size());
  EXPECT_TRUE(matches(added.substr(0, kEntryLine.size()), kEntryLine)) << printable(added);
  EXPECT_EQ(added.substr(std::min(kEntryLine.size(), added.size())),
            "Ada Lovelace voted for screen #3\r\n");
}

TEST(EndToEndRemote, CallerWithoutAnsiIsTurnedAwayInPlainText) {
  Board board;
  Caller caller;
  DoorSys d;
  d.ansi = "N";
  d.graphics = "NG";
  board.setup_remote(caller.slave_path(), d);
  const std::string log_before = board.read("plx.log");
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);

  const std::string want = "\x0c\r\n" + status_line_bytes() +
                           "  You need color turned on or you must have ANSI on your computer\r\n"
                           "  to use this program ------\r\n" +
                           door_exit_bytes(false);
  EXPECT_TRUE(receives_to_end(caller, want));
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_EQ(board.read("plx.log"), log_before) << "a caller turned away is not logged";
}

// A hang-up at a prompt: the pty master closes. On a line of its own the door sees the
// line end; on its own terminal (stdio) the kernel hangs the session up as well. The door
// ends through the carrier-drop exit, long before the input time-out could end it.
TEST(EndToEndRemote, CallerHangingUpAtAPromptEndsTheDoor) {
  for (bool stdio : {false, true}) {
    SCOPED_TRACE(stdio ? "stdio" : "plx.dev names the pty");
    Board board;
    Caller caller;
    board.setup_remote(stdio ? "stdio" : caller.slave_path());
    const std::string vot = board.read("plx.vot");
    const std::string voters = board.read("voters.dat");
    const std::string log_before = board.read("plx.log");
    std::optional<TmuxDoor> sysop;
    std::optional<ChildDoor> child;
    if (stdio)
      child.emplace(board, std::vector<std::string>{kNodeConfig}, ChildDoor::Console::kStdio,
                    &caller);
    else
      sysop.emplace(board, std::vector<std::string>{kNodeConfig});

    walk_to_menu(caller, board);
    if (HasFatalFailure()) return;
    caller.send("2");  // half an answer
    ASSERT_TRUE(receives(caller, "2"));
    caller.hang_up();
    auto status = stdio ? child->wait_exit(kStep) : sysop->wait_exit(kStep);
    EXPECT_EQ(status, 0);

    if (sysop) {
      // Centred on row 5 of a cleared screen, in 80 columns.
      const std::string message = std::string("Carrier Dropped - Returning to ") + kNodeBbs;
      const int col = (51 - static_cast<int>(std::string(kNodeBbs).size())) / 2;
      const auto rows = sysop->screen();
      EXPECT_EQ(rows[4], std::string(static_cast<std::size_t>(col - 1), ' ') + message +
                             std::string(static_cast<std::size_t>(81 - col) - message.size(), ' '))
          << sysop->screen_text();
    }
    EXPECT_EQ(board.read("plx.vot"), vot);
    EXPECT_EQ(board.read("voters.dat"), voters);
    const std::string log = board.read("plx.log");
    ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0);
    EXPECT_TRUE(matches(log.substr(log_before.size()), kEntryLine)) << printable(log);
  }
}

// What a terminal sends for F7, F10, Alt-D and Up, sent by the caller: the line editor
// echoes the printable bytes and nothing else happens.
TEST(EndToEndRemote, CallerSendingSysopKeySequencesGetsOnlyEcho) {
  Board board;
  Caller caller;
  board.setup_remote(caller.slave_path());
  TmuxDoor sysop(board, {kNodeConfig});
  walk_to_menu(caller, board);
  if (HasFatalFailure()) return;
  const int minutes = std::atoi(cells(sysop.row(24), 76, 80).c_str());

  caller.send(esc("[18~") + esc("[21~") + esc("d") + esc("[A"));
  ASSERT_TRUE(receives(caller, "[18~[21~d[A"));
  // The door takes the caller's bytes in order: the echo of the next key comes straight
  // after, with nothing between (no chat, no farewell, no shell).
  caller.send("z");
  EXPECT_EQ(printable(caller.read_until("z", kStep)), "z") << "no chat, no farewell, no shell";
  EXPECT_FALSE(sysop.dead());
  // A minute of the budget may pass meanwhile; Up would have added five.
  const int now_shown = std::atoi(cells(sysop.row(24), 76, 80).c_str());
  EXPECT_TRUE(now_shown == minutes || now_shown == minutes - 1) << sysop.screen_text();
  for (const char* text : {"Sysop CHAT", "Sysop has", "Type EXIT"})
    EXPECT_EQ(sysop.screen_text().find(text), std::string::npos) << text;

  // The answer is nothing the menu knows: what its echo left at the field is blanked and
  // the field asked again.
  caller.send("\r");
  const std::string echoed = "[18~[21~d[Az";
  ASSERT_TRUE(receives(caller, "\r\n" + answer_field() + std::string(echoed.size(), ' ') + answer_field()));
  caller.send("q\r");
  EXPECT_TRUE(receives_to_end(caller, "q\r\n" + blank_answer_field() + quit_bytes(board)));
  EXPECT_EQ(sysop.wait_exit(kStep), 0);
}

// plx.dev says stdio: the caller holds the door's own terminal, so nothing of the
// sysop's console may reach it, and the door serves the whole road on it.
TEST(EndToEndRemote, StdioCallerIsServedOnTheDoorsOwnTerminal) {
  Board board;
  Caller caller;
  board.setup_remote("stdio");
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kStdio, &caller);

  walk_to_menu(caller, board);
  if (HasFatalFailure()) return;
  const Catalogue c = read_catalogue(board);
  caller.send("5\r");
  ASSERT_TRUE(receives(caller, "5\r\n" + blank_answer_field() + screen_bytes(board, c.files[4]) +
                                   esc("[23;01H") + continue_prompt_bytes()));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, "\r\n" + menu_bytes(board, c.tally)));
  caller.send("Q\r");
  EXPECT_TRUE(receives_to_end(caller, "Q\r\n" + blank_answer_field() + quit_bytes(board)));
  EXPECT_EQ(door.wait_exit(kStep), 0);
}

// A word on plx.dev's line that the door does not know changes nothing: the caller is
// served on stdio as before, and plx.err says which word was passed over.
TEST(EndToEndRemote, UnknownPlxDevWordIsLoggedAndChangesNothing) {
  Board board;
  Caller caller;
  board.setup_remote("stdio TELNET");
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kStdio, &caller);
  walk_to_menu(caller, board);
  if (HasFatalFailure()) return;
  caller.send("Q\r");
  EXPECT_TRUE(receives_to_end(caller, "Q\r\n" + blank_answer_field() + quit_bytes(board)));
  EXPECT_EQ(door.wait_exit(kStep), 0);
  const std::string err = board.read("plx.err");
  EXPECT_TRUE(matches(err, "Ballotrix plx.dev:1: \"TELNET\" is not a word the door knows (telnet, raw, utf8, address) and "
                           "is ignored on ##-##-#### at ##:##:##\r\n"))
      << printable(err);
}

// A remote call whose board is set up wrong ends at start-up: the number goes to plx.err,
// the door ends at once with status 0, and the caller gets nothing. None of these may
// leave the door waiting.
TEST(EndToEndRemote, StartupFailuresAreLoggedAndEndTheDoor) {
  struct Case {
    const char* what;
    std::function<void(const Board&)> spoil;
    const char* logged;
    std::string named = "";  // the line before the error line, naming the file or port, without its date
  };
  const std::string drop_file = "Ballotrix \"DOOR.SYS\" (the drop file named on line 4 of the configuration file): ";
  const std::string not_found =
      "not found (the path is read as written, from the door's folder, and the case of letters counts)";
  auto port = [](const char* name) {
    return [name](const Board& b) {
      DoorSys d;
      d.port = name;
      b.write_door_sys(d);
    };
  };
  const Case cases[] = {
      {"no drop file", [](const Board& b) { ::unlink(b.path("DOOR.SYS").c_str()); }, " 53 ", drop_file + not_found},
      {"the drop file a FIFO",
       [](const Board& b) {
         ::unlink(b.path("DOOR.SYS").c_str());
         ::mkfifo(b.path("DOOR.SYS").c_str(), 0600);
       },
       " 75 ",
       drop_file + "not a plain file (a folder, a FIFO, a device or a symbolic link: name the file itself)"},
      {"no configuration file for the node", [](const Board& b) { ::unlink(b.path(kNodeConfig).c_str()); }, " 53 ",
       std::string("Ballotrix \"") + kNodeConfig + "\" (the configuration file named on the command line): " +
           not_found},
      {"a port the door does not know", port("COM5:"), " 64 ",
       "Ballotrix mode string \"COM5:9600,N,8,1,CS,DS,CD\": no such port (COM1 to COM4)"},
      {"the port in lower case", port("com1:"), " 64 ",
       "Ballotrix mode string \"com1:9600,N,8,1,CS,DS,CD\": no such port (COM1 to COM4)"},
      {"plx.dev naming a directory",
       [](const Board& b) {
         ::mkdir(b.path("line").c_str(), 0700);
         b.write_com1(b.path("line"));
       },
       " 75 ", "Ballotrix open {board}/line: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    Caller caller;
    board.setup_remote(caller.slave_path());
    c.spoil(board);
    const std::string err_before = board.read("plx.err");
    ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
    EXPECT_EQ(door.wait_exit(kStep), 0);
    const std::string err = board.read("plx.err");
    ASSERT_EQ(err.compare(0, err_before.size(), err_before), 0);
    std::string named = c.named.empty() ? "" : c.named + " on ##-##-#### at ##:##:##\r\n";
    if (const std::size_t at = named.find("{board}"); at != std::string::npos) named.replace(at, 7, board.dir());
    EXPECT_TRUE(matches(err.substr(err_before.size()),
                        named + "Ballotrix ERROR" + c.logged + "at line 0 on ##-##-#### at ##:##:##\r\n"))
        << printable(err);
    // The door has ended: the line reaches its end with nothing sent to the caller.
    caller.release_slave();
    EXPECT_EQ(printable(caller.read_to_end(kStep)), "");
    EXPECT_TRUE(caller.door_closed_line());
  }
}

// A FIFO in place of a board file the booth opens (the activity log, the catalogue, the
// tally, an opening screen) ends the session with error 75 in plx.err at once, where its
// open would wait for a writer for ever, deaf to a hang-up and to SIGTERM.
TEST(EndToEndRemote, AFifoInPlaceOfABoardFileEndsTheSessionAtOnce) {
  struct Case {
    const char* file;
    int pauses;  // the opening's pauses the caller answers before the door meets it
  } cases[] = {{"plx.log", 2}, {"plx.lst", 2}, {"plx.vot", 2}, {"plx3.dat", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Board board;
    Caller caller;
    board.setup_remote(caller.slave_path());
    ::unlink(board.path(c.file).c_str());  // the demo board starts without a log
    ASSERT_EQ(::mkfifo(board.path(c.file).c_str(), 0600), 0);
    ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
    ASSERT_TRUE(receives(caller, opening_first_screen(board)));
    caller.send("\r");
    if (c.pauses == 2) {
      ASSERT_TRUE(receives(caller, opening_second_screen(board)));
      caller.send("\r");
    }
    caller.read_to_end(kStep);
    EXPECT_EQ(door.wait_exit(kStep), 0);
    EXPECT_NE(board.read("plx.err").find("Ballotrix ERROR 75 at line "), std::string::npos)
        << printable(board.read("plx.err"));
  }
}

// A board folder the door cannot write (run as a user who may read it but not write
// it) ends the session at start, before the caller is shown any art. plx.err cannot be
// written there either, so the sysop reads on stderr which folder it is, what to do, the
// error line, and why plx.err holds neither.
TEST(EndToEndRemote, AFolderTheDoorCannotWriteFailsBeforeAnyArtAndSaysWhyOnStderr) {
  Board board;
  Door32Sys d;
  d.comm_type = "0";  // the caller on the door's own stdin and stdout (and stderr)
  board.write_config(kNodeConfig, kNodeBbs, "door32.sys");
  board.write_door32(d);
  ChildDoor::Launch launch;
  const std::string parent = board.dir().substr(0, board.dir().rfind('/'));
  if (::geteuid() == 0) {
    // Root writes anywhere: the door runs as nobody, for whom the board is read-only.
    ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(board.dir().c_str(), 0755), 0);
    launch.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (::access(launch.wrapper[0].c_str(), X_OK) != 0) GTEST_SKIP() << "no setpriv to run the door as nobody";
  } else {
    ASSERT_EQ(::chmod(board.dir().c_str(), 0555), 0);
  }
  Caller caller;
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kStdio, &caller, {}, launch);
  // The caller's terminal is the door's stdin, stdout and stderr, as on a board that
  // starts doors on the caller's pty: it gets the lines for the sysop and nothing else.
  const std::string out = caller.read_to_end(kStep);
  EXPECT_EQ(door.wait_exit(kStep), 0);
  ::chmod(board.dir().c_str(), 0700);
  EXPECT_EQ(out.find(screen_bytes(board, "plx1.dat")), std::string::npos) << "art before the failure";
  EXPECT_FALSE(board.exists("plx.err"));
  const std::string unwritten = " (plx.err cannot be written: error 70, open plx.err: Permission denied)\n";
  EXPECT_NE(out.find("Ballotrix board folder " + board.dir() +
                     " (Permission denied): the door cannot make new files there, so no vote could be recorded; give "
                     "the user the door runs as write access to it on "),
            std::string::npos)
      << printable(out);
  const std::string error_line = "Ballotrix ERROR 70 at line 0 on ##-##-#### at ##:##:##" + unwritten;
  const std::size_t at = out.find("Ballotrix ERROR 70 at line 0 on ");
  ASSERT_NE(at, std::string::npos) << printable(out);
  EXPECT_TRUE(matches(out.substr(at, error_line.size()), error_line)) << printable(out);
}

// A board file the door's user may not read (root's sysop program left it root's own)
// ends the session with error 70, and plx.err names the file, the user and what to do
// before the error line. The caller, on the door's stdin, stdout and stderr, gets none of
// it.
TEST(EndToEndRemote, AFileTheDoorMayNotReadIsNamedInTheErrorLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the door as nobody on a board of root's";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run the door as nobody";
  Board board;
  Door32Sys d;
  d.comm_type = "0";
  board.write_config(kNodeConfig, kNodeBbs, "door32.sys");
  board.write_door32(d);
  const std::string parent = board.dir().substr(0, board.dir().rfind('/'));
  ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
  ASSERT_EQ(run_program({"chown", "-R", "65534:65534", board.dir()}, kStep).status, 0);
  ASSERT_EQ(::chown(board.path("plx.vot").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(board.path("plx.vot").c_str(), 0600), 0);
  ChildDoor::Launch launch;
  launch.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  Caller caller;
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kStdio, &caller, {}, launch);
  ASSERT_TRUE(receives(caller, opening_first_screen(board)));
  caller.send("\r");
  ASSERT_TRUE(receives(caller, opening_second_screen(board)));
  caller.send("\r");
  const std::string out = caller.read_to_end(kStep);
  EXPECT_EQ(door.wait_exit(kStep), 0);
  EXPECT_NE(out.find("Error  70 in line  0"), std::string::npos) << printable(out);
  EXPECT_EQ(out.find("refused"), std::string::npos) << printable(out);
  EXPECT_TRUE(matches(board.read("plx.err"),
                      "Ballotrix error 70: open plx.vot: Permission denied for the user the door runs as (uid 65534): give "
                      "that user read and write access to the file, as to the board's other files (ls -ln shows "
                      "their owners) on ##-##-#### at ##:##:##\r\n"
                      "Ballotrix ERROR 70 at line 0 on ##-##-#### at ##:##:##\r\n"))
      << printable(board.read("plx.err"));
}

// A FIFO in place of plx.err never hangs the door on its way out: the lines meant for it
// go to stderr, with the reason, and the door ends as it would have.
TEST(EndToEndRemote, AFifoInPlaceOfTheErrorLogSendsItsLinesToStderr) {
  Board board;
  Caller caller;
  board.setup_remote(caller.slave_path());
  ASSERT_EQ(::unlink(board.path("DOOR.SYS").c_str()), 0);
  ::unlink(board.path("plx.err").c_str());
  ASSERT_EQ(::mkfifo(board.path("plx.err").c_str(), 0600), 0);
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
  EXPECT_EQ(door.wait_exit(kStep), 0);
  const std::string unwritten = " (plx.err cannot be written: error 75, plx.err is not a plain file)\n";
  const std::string out = door.output();
  EXPECT_NE(out.find("(the drop file named on line 4 of the configuration file): not found"), std::string::npos)
      << printable(out);
  const std::string error_line = "Ballotrix ERROR 53 at line 0 on ##-##-#### at ##:##:##" + unwritten;
  const std::size_t at = out.find("Ballotrix ERROR 53 at line 0 on ");
  ASSERT_NE(at, std::string::npos) << printable(out);
  EXPECT_TRUE(matches(out.substr(at, error_line.size()), error_line)) << printable(out);
}

}  // namespace
}  // namespace bx::e2e
