#include "startup/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "dialogue/checkpoint.h"
#include "ground/errors.h"
#include "supervision/fatal_error.h"
#include "support/error_of.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::drop_file;
using test::Rig;
using test::ScratchDir;

const char* kConfig = "Test Board\r\nSysop\r\n\r\nDOOR.SYS\r\nNO\r\n 10\r\n";

int start_error(Rig& rig, const std::string& command_line) {
  // As a new session starts: the rig presets a local session with an hour to go.
  rig.s.learn_call().local = false;
  rig.s.budget.end_time = 0;
  return test::error_of([&] { run_startup(rig.s, command_line); });
}

TEST(Startup, LocalModeInAnyCaseAndOnlyWithoutTrailingBlank) {
  ScratchDir dir;
  dir.write("plx.cfg", kConfig);
  for (const char* cl : {"LOCAL", "local", "  Local"}) {
    Rig rig;
    rig.clock.set(10, 0, 0);
    EXPECT_EQ(start_error(rig, cl), 0) << cl;
    EXPECT_EQ(rig.s.call.command_line, "LOCAL");
    EXPECT_TRUE(rig.s.call.local);
    EXPECT_EQ(rig.s.call.user_name, "SysOp");
    EXPECT_EQ(rig.s.call.speed_text, "Local");
    EXPECT_EQ(rig.s.call.bbs_name, "Test Board");
    EXPECT_EQ(rig.s.call.highest_screen, 10);
    EXPECT_EQ(rig.s.budget.end_time, 36000 + 59880);
    EXPECT_EQ(rig.line.events.size(), 0u) << "no register is touched";
    // F7 is not armed without a caller; F10 is.
    EXPECT_EQ(rig.s.traps.match(test::function_key(7)), nullptr);
    EXPECT_NE(rig.s.traps.match(test::function_key(10)), nullptr);
  }
  // LOCAL followed by a blank names a configuration file that does not exist.
  Rig rig;
  EXPECT_EQ(start_error(rig, "LOCAL "), 53);
  EXPECT_FALSE(rig.s.call.local);
}

TEST(Startup, EmptyCommandLineWarnsThenFailsOnTheEmptyName) {
  ScratchDir dir;
  dir.write("plx.cfg", kConfig);
  Rig rig;
  EXPECT_EQ(start_error(rig, ""), 64);
  EXPECT_TRUE(rig.s.call.local);
  EXPECT_EQ(rig.console.row_text(2).substr(0, 31), "Invalid comand line parameters.");
  EXPECT_EQ(rig.line.sent, "");
}

TEST(Startup, ConfigurationFailures) {
  const std::string big = "Board\r\n" + std::string(70000, 'x') + "\r\n\r\nDOOR.SYS\r\nNO\r\n10\r\n";
  struct Case {
    const char* name;
    const char* command_line;
    const char* cfg;    // plx.cfg; nullptr: none
    const char* named;  // node.cfg; nullptr: none, "fifo" / "dir": a FIFO / a directory
    int number;
  } cases[] = {
      {"missing plx.cfg", "LOCAL", nullptr, nullptr, 53},
      {"four lines", "LOCAL", "a\r\nb\r\nc\r\nd\r\n", nullptr, 62},
      {"five lines, no number", "LOCAL", "a\r\nb\r\nc\r\nd\r\ne\r\n", nullptr, 62},
      // A remote call still needs a whole plx.cfg before the named file counts.
      {"remote without plx.cfg", "node.cfg", nullptr, kConfig, 53},
      {"remote with a short plx.cfg", "node.cfg", "a\r\nb\r\n", kConfig, 62},
      {"the named file missing", "node.cfg", kConfig, nullptr, 53},
      {"the named file short", "node.cfg", kConfig, "a\r\nb\r\nc\r\nd\r\ne\r\n", 62},
      // What the reading would hang on or never finish: refused before it is opened.
      {"the named file a FIFO", "node.cfg", kConfig, "fifo", 75},
      {"the named file a directory", "node.cfg", kConfig, "dir", 75},
      {"the named file a device", "/dev/zero", kConfig, nullptr, 75},
      {"the named file huge", "node.cfg", kConfig, big.c_str(), 14},
      {"plx.cfg huge", "LOCAL", big.c_str(), nullptr, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.cfg) dir.write("plx.cfg", c.cfg);
    std::string named = c.named ? c.named : "";
    if (named == "fifo") {
      ASSERT_EQ(::mkfifo("node.cfg", 0600), 0);
    } else if (named == "dir") {
      ASSERT_EQ(::mkdir("node.cfg", 0700), 0);
    } else if (c.named) {
      dir.write("node.cfg", c.named);
    }
    Rig rig;
    EXPECT_EQ(start_error(rig, c.command_line), c.number);
    EXPECT_FALSE(rig.line.is_open());
  }
}

TEST(Startup, NamedConfigurationReplacesPlxCfgAndKeepsItsCase) {
  ScratchDir dir;
  dir.write("plx.cfg", kConfig);
  dir.write("node2.cfg", "Other Board\r\n\r\n\r\nnode2.bbs\r\n19200\r\n5\r\n");
  // A first-layout drop file that names a local login: no serial line is needed.
  std::string drop;
  for (int i = 1; i <= 29; ++i) {
    std::string line = i == 1 ? "Jane Caller" : i == 5 ? "30" : i == 6 ? "COLOR" : i == 28 ? "LOCAL" : "";
    drop += line + "\r\n";
  }
  dir.write("node2.bbs", drop);
  Rig rig;
  rig.clock.set(23, 50, 0);
  EXPECT_EQ(start_error(rig, "node2.cfg"), 0);
  EXPECT_EQ(rig.s.call.bbs_name, "Other Board");
  EXPECT_EQ(rig.s.call.port_speed, "19200");
  EXPECT_EQ(rig.s.call.highest_screen, 5);
  EXPECT_EQ(rig.s.call.user_name, "Jane Caller");
  EXPECT_TRUE(rig.s.call.local);
  // 30 minutes from 23:50:00: past the end of the day, and not wrapped.
  EXPECT_EQ(rig.s.budget.end_time, 87540);
}

// A failure before the end time is known goes through the whole fatal error handler:
// the reason, the record in plx.err, the banner. The time budget, not yet computed,
// must not cut it short as an expired session. A start-up file that cannot be read is
// first named in plx.err, with what it is for and what is wrong with it.
TEST(Startup, FailuresAreReportedAndLoggedInFull) {
  const std::string not_found =
      "not found (the path is read as written, from the door's folder, and the case of letters counts)";
  struct Case {
    const char* what;
    const char* command_line;
    bool with_cfg;
    const char* reason;
    std::string named;  // the line before the error line, without its date
    const char* logged;
  } cases[] = {
      {"local mode without plx.cfg", "LOCAL", false, "File not found",
       "Ballotrix \"plx.cfg\" (the door's configuration file): " + not_found, "Ballotrix ERROR 53 at line 0"},
      {"an empty command line", "", true, "Bad file name specified",
       "Ballotrix \"\" (the configuration file named on the command line): not a usable file name (empty, or with "
       "a NUL byte in it)",
       "Ballotrix ERROR 64 at line 0"},
      {"a remote call without its drop file", "node.cfg", true, "File not found",
       "Ballotrix \"DOOR.SYS\" (the drop file named on line 4 of the configuration file): " + not_found,
       "Ballotrix ERROR 53 at line 0"},
      {"a remote call without its node's configuration", "node9.cfg", true, "File not found",
       "Ballotrix \"node9.cfg\" (the configuration file named on the command line): " + not_found,
       "Ballotrix ERROR 53 at line 0"},
      {"a node's configuration of five lines", "short.cfg", true, "Error  62",
       "Ballotrix \"short.cfg\" (the configuration file named on the command line): too short (fewer lines than "
       "the door reads)",
       "Ballotrix ERROR 62 at line 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    if (c.with_cfg) dir.write("plx.cfg", kConfig);
    dir.write("node.cfg", "Board\r\n\r\n\r\nDOOR.SYS\r\nNO\r\n10\r\n");
    dir.write("short.cfg", "Board\r\n\r\n\r\nDOOR.SYS\r\nNO\r\n");
    Rig rig;
    rig.s.learn_call().local = false;
    rig.s.budget.end_time = 0;
    bool ended = rig.ends([&] {
      try {
        run_startup(rig.s, c.command_line);
      } catch (const DoorError& e) {
        fatal_error(rig.s, e.number, rig.s.location);
      }
    });
    EXPECT_TRUE(ended);
    std::string screen;
    for (int r = 1; r <= 25; ++r) screen += rig.console.row_text(r) + "\n";
    EXPECT_NE(screen.find(c.reason), std::string::npos) << screen;
    EXPECT_NE(screen.find("Closing the QMZ DOOR"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("expired"), std::string::npos) << screen;
    EXPECT_EQ(dir.read("plx.err"),
              c.named + " on 12-21-1994 at 14:05:09\r\n" + c.logged + " on 12-21-1994 at 14:05:09\r\n");
  }
}

// Every vote makes new files in the board's folder: a folder the door cannot write ends
// the session at start, before the line is opened or any art drawn, with the folder
// named for the sysop.
TEST(Startup, AFolderTheDoorCannotWriteFailsAtStart) {
  test::FakeFileSystem board;
  board.files["plx.cfg"] = kConfig;
  board.files["node.cfg"] = kConfig;
  board.files["DOOR.SYS"] = drop_file({{1, "COM1:"}, {10, "Ann"}, {19, "30"}, {39, "Y"}}, 52);
  board.read_only = true;
  Rig rig;
  rig.s.files = &board;
  EXPECT_EQ(start_error(rig, "node.cfg"), 70);
  EXPECT_TRUE(rig.line.events.empty()) << "the caller's line stays closed";
  EXPECT_EQ(board.files["plx.err"],
            "Ballotrix board folder the fake's folder (read-only): the door cannot make new files there, so no "
            "vote could be recorded; give the user the door runs as write access to it on 12-21-1994 at "
            "14:05:09\r\n");
  board.read_only = false;
  Rig again;
  again.s.files = &board;
  EXPECT_EQ(start_error(again, "node.cfg"), 0);
}

// A local session (LOCAL, or the empty command line that falls back to one) with no
// sysop's terminal would wait for ever on a console nobody sees: it ends at start, and
// the sysop reads why on stderr and in plx.err.
TEST(Startup, ALocalSessionWithoutATerminalEndsAtOnce) {
  for (const char* command_line : {"LOCAL", "local", ""}) {
    SCOPED_TRACE(std::string("command line \"") + command_line + "\"");
    ScratchDir dir;
    dir.write("plx.cfg", kConfig);
    Rig rig;
    rig.console.sysop_present = false;
    rig.s.learn_call().local = false;
    rig.s.budget.end_time = 0;
    bool ended = rig.ends([&] {
      try {
        run_startup(rig.s, command_line);
      } catch (const DoorError& e) {
        EXPECT_EQ(e.number, 68);
        fatal_error(rig.s, e.number, rig.s.location);
      }
    });
    EXPECT_TRUE(ended);
    const std::string log = dir.read("plx.err");
    EXPECT_EQ(log.rfind("Ballotrix LOCAL: a local session needs the sysop's terminal", 0), 0u) << log;
    EXPECT_NE(log.find(" on 12-21-1994 at 14:05:09\r\nBallotrix ERROR 68 at line 0 on 12-21-1994 at 14:05:09\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(rig.waiter.waits, 0);
  }
}

// The session end time comes from line 5 or line 19 by kind, less the minute held back,
// fraction and all; a local login keeps the time budget but gets no chat key.
TEST(Startup, EndTimeAndChatKeyByDropFile) {
  struct Case {
    const char* what;
    const char* path;
    std::map<int, std::string> lines;
    bool has_end_time;
    double seconds_after_start;
    bool local;
  } cases[] = {
      {"first kind, 30 minutes", "DOOR.BBS", {{1, "Ann"}, {5, "30"}, {19, "99"}, {29, "COM1"}}, true, 1740, false},
      {"second kind, a fraction on line 19", "DOOR.SYS", {{1, "COM1:"}, {5, "99"}, {19, "2.5"}}, true, 90, false},
      {"second kind, line 19 not a number", "DOOR.SYS", {{1, "COM2:"}, {19, "many"}}, true, -60, false},
      {"first kind, half a minute", "door.bbs", {{5, " 0.5"}, {29, "COM1"}}, true, -30, false},
      {"kind none takes no time", "DROP.DAT", {{5, "30"}, {29, "COM1"}}, false, 0, false},
      {"first layout local login", "CALLINFO.BBS", {{1, "Ann"}, {5, "45"}, {28, "LOCAL"}}, true, 2640, true},
      {"second layout local login", "DOOR.SYS", {{1, "COM0:"}, {19, "10"}}, true, 540, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("plx.cfg", kConfig);
    dir.write("node.cfg", std::string("Board\r\n\r\n\r\n") + c.path + "\r\nNO\r\n10\r\n");
    dir.write(c.path, drop_file(c.lines));
    Rig rig;
    rig.clock.set(10, 0, 0);
    ASSERT_EQ(start_error(rig, "node.cfg"), 0);
    EXPECT_EQ(rig.s.budget.end_time, c.has_end_time ? 36000 + c.seconds_after_start : 0);
    EXPECT_EQ(rig.s.call.local, c.local);
    EXPECT_EQ(rig.line.is_open(), !c.local);
    if (c.local) {
      EXPECT_EQ(rig.s.call.speed_text, "Local");
    }
    EXPECT_EQ(rig.s.traps.match(test::function_key(7)) != nullptr, !c.local) << "F7";
  }
}

// Each sysop key is caught in every shift state it can arrive in, and only there.
TEST(Startup, SysopKeysInTheirShiftStates) {
  enum class Does { kAddTime, kSubtractTime, kShell, kReturnToBbs, kNothing };
  struct Case {
    const char* what;
    Key key;
    Does does;
    std::string kept;  // what the line editor gets instead
  } cases[] = {
      {"grey Up", {std::string("\0H", 2), 128, 0}, Does::kAddTime, ""},
      {"grey Down", {std::string("\0P", 2), 128, 0}, Does::kSubtractTime, ""},
      {"grey Up, Num Lock", {std::string("\0H", 2), 160, 0}, Does::kAddTime, ""},
      {"grey Down, Num Lock", {std::string("\0P", 2), 160, 0}, Does::kSubtractTime, ""},
      {"keypad Up", {std::string("\0H", 2), 0, 0}, Does::kAddTime, ""},
      {"keypad Down", {std::string("\0P", 2), 0, 0}, Does::kSubtractTime, ""},
      {"Up with Shift", {std::string("\0H", 2), 2, 0}, Does::kNothing, std::string("\0H", 2)},
      {"Alt+D", {std::string("\0 ", 2), 8, 0}, Does::kShell, ""},
      {"Alt+D, Num Lock", {std::string("\0 ", 2), 40, 0}, Does::kShell, ""},
      {"D", {"d", 0, 0}, Does::kNothing, "d"},
      {"F10", {std::string("\0D", 2), 0, 10}, Does::kReturnToBbs, ""},
      {"F8 gives ESC", {std::string("\0B", 2), 0, 8}, Does::kNothing, "\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("plx.cfg", kConfig);
    Rig rig;
    ASSERT_EQ(start_error(rig, "LOCAL"), 0);
    double end_before = rig.s.budget.end_time;
    rig.console.push_key(c.key);
    bool ended = rig.ends([&] { checkpoint(rig.s); });
    EXPECT_EQ(ended, c.does == Does::kReturnToBbs);
    double moved = c.does == Does::kAddTime ? 300 : c.does == Does::kSubtractTime ? -300 : 0;
    EXPECT_EQ(rig.s.budget.end_time - end_before, moved);
    EXPECT_EQ(rig.shell.commands.size(), c.does == Does::kShell ? 1u : 0u);
    std::string kept;
    for (const std::string& k : rig.s.keyboard) kept += k;
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace bx
