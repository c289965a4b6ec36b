/*
 * Checks how a drop file on disk turns into the facts of a call and, for a remote caller, into an
 * open line. The tests make a scratch directory first, because the relative paths are created
 * inside it, then write the file, fill a fresh rig through fresh_remote and run
 * interpret_drop_file. They compare the session's call facts and what the fake line recorded with
 * the expected values. Tables drive the layout, ANSI and failure tests, with a new directory and
 * rig per row so that nothing carries over from one row to the next.
 */
#include "startup/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "ground/errors.h"
#include "support/error_of.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::drop_file;
using test::Rig;
using test::ScratchDir;

// A rig as start-up leaves it before the drop file: not (yet) a local session.
void fresh_remote(Rig& rig, const std::string& path, const std::string& port_speed) {
  // run_startup sets local itself for an empty command line or LOCAL. Cleared here, a true value
  // after the call can come from the drop file alone.
  rig.s.learn_call().local = false;
  rig.s.learn_call().drop_path = path;
  // The value "NO", in any case, makes the serial set-up put the caller's speed here. Another
  // value is kept and goes into the serial mode string in place of the drop file's speed.
  rig.s.learn_call().port_speed = port_speed;
}

// One row of the layout table: the drop file to write, then the call facts and line state expected
// after reading it. A row lists just the lines that matter to it.
struct Layout {
  const char* what;
  const char* path;
  // Keyed by line number counted from 1, so key 10 is compared with drop_lines[9].
  std::map<int, std::string> lines;
  DropKind kind;
  std::string user;
  bool local;
  const char* speed_text;
  const char* mode;  // the line's mode string, "" when no line is opened
  LineSource source = {};
};

using Kind = LineSource::Kind;

const Layout kLayouts[] = {
    {"first kind in lower case", "door.bbs", {{1, "JOE CALLER"}, {2, "3"}, {27, "7"}, {29, "COM1"}},
     DropKind::kFirst, "JOE CALLER", false, "9600", "COM1:9600,E,7,1,CS,DS,CD"},
    {"first layout, line 28 LOCAL", "CALLINFO.BBS", {{1, "SYSOP HERE"}, {2, "3"}, {28, "LOCAL"}, {29, "COM1"}},
     DropKind::kFirst, "SYSOP HERE", true, "Local", ""},
    {"LOCAL is compared exactly", "CALLINFO.BBS", {{1, "A"}, {28, "local"}, {29, "COM2"}},
     DropKind::kFirst, "A", false, "2400", "COM2:2400"},
    {"second layout, COM0: is a local login", "DOOR.SYS", {{1, "COM0:"}, {3, "8"}, {10, "Jane Doe"}},
     DropKind::kSecond, "Jane Doe", true, "Local", ""},
    {"second layout, COM2: with 8 data bits", "DOOR.SYS", {{1, "COM2:"}, {2, "4"}, {3, "8"}, {10, "Jane Doe"}},
     DropKind::kSecond, "Jane Doe", false, "19200", "COM2:19200,N,8,1,CS,DS,CD"},
    {"first layout, 8N1: the first character counts", "DOOR.BBS", {{1, "B"}, {2, "2"}, {27, "8N1"}, {29, "COM1"}},
     DropKind::kFirst, "B", false, "1200", "COM1:1200,N,8,1,CS,DS,CD"},
    {"second layout, 8N1 is neither 7 nor 8", "door.sys", {{1, "COM1:"}, {2, "0"}, {3, "8N1"}, {10, "C"}},
     DropKind::kSecond, "C", false, "2400", "COM1:2400"},
    {".DAT: kind none, no name, first layout for the port", "DROP.DAT", {{1, "NOT TAKEN"}, {2, "1"}, {27, "7"}, {29, "COM1"}},
     DropKind::kNone, "", false, "300", "COM1:300,E,7,1,CS,DS,CD"},
    {"a short file: missing lines are empty", "DOOR.SYS", {{1, "COM1"}}, DropKind::kSecond, "", false, "2400", "COM1:2400"},
    // Control bytes are no part of a name (they would act on the status line and on a
    // terminal showing the logs); the CP437 letters from 128 up stay.
    {"control bytes leave the user name, first layout", "DOOR.BBS",
     {{1, std::string("A\0\xff\x1b]0;title\x07\x0c\x0b\x1e\x7f\x82", 18)}, {29, "COM1"}},
     DropKind::kFirst, "A\xff]0;title\x82", false, "2400", "COM1:2400"},
    {"control bytes leave the user name, second layout", "DOOR.SYS",
     {{1, "COM1:"}, {10, "\x1b]52;c;ZXZpbA==\x07Jane\tDoe\x1f"}},
     DropKind::kSecond, "]52;c;ZXZpbA==JaneDoe", false, "2400", "COM1:2400"},
    {"door32.sys, comm type 2: the inherited socket", "door32.sys",
     {{1, "2"}, {2, "7"}, {3, "38400"}, {6, "Grace Hopper"}, {7, "amazing"}, {9, "45"}, {10, "1"}},
     DropKind::kDoor32, "Grace Hopper", false, "38400", "COM1:,N,8,1,CS,DS,CD", {Kind::kSocket, 7}},
    {"DOOR32.SYS in capitals, comm type 0: stdio; the alias when line 6 is empty", "node1/DOOR32.SYS",
     {{1, "0"}, {2, "0"}, {3, "115200"}, {7, "zero cool"}}, DropKind::kDoor32, "zero cool", false, "115200",
     "COM1:,N,8,1,CS,DS,CD", {Kind::kStdio, -1}},
    {"door32.sys, a socket handle of -1 is stdio", "Door32.Sys", {{1, "2"}, {2, "-1"}, {6, "A"}},
     DropKind::kDoor32, "A", false, "", "COM1:,N,8,1,CS,DS,CD", {Kind::kStdio, -1}},
    {"door32.sys, comm type 1: an inherited serial tty", "door32.sys", {{1, "1"}, {2, "4"}, {3, "19200"}, {6, "B"}},
     DropKind::kDoor32, "B", false, "19200", "COM1:,N,8,1,CS,DS,CD", {Kind::kSerialTty, 4}},
    {"door32.sys: control bytes leave the name and the speed text", "door32.sys",
     {{1, "2"}, {2, "9"}, {3, "\x1b[2J38400\x07"}, {6, "\x1b]0;x\x07" "Ann"}},
     DropKind::kDoor32, "]0;xAnn", false, "[2J38400", "COM1:,N,8,1,CS,DS,CD", {Kind::kSocket, 9}},
    {"door32.sys: a real name of control bytes only gives way to the alias", "door32.sys",
     {{1, "2"}, {2, "9"}, {3, "38400"}, {6, "\x1b\x07\x7f"}, {7, "zero\x07" "cool"}},
     DropKind::kDoor32, "zerocool", false, "38400", "COM1:,N,8,1,CS,DS,CD", {Kind::kSocket, 9}},
    {"a name that only ends in door32.sys is DOOR.SYS", "mydoor32.sys", {{1, "COM2:"}, {10, "C"}},
     DropKind::kSecond, "C", false, "2400", "COM2:2400"},
};

// Runs each row through the whole path from file to line, so a change in the serial set-up's mode
// strings or addresses shows up here too.
TEST(DropFile, Layouts) {
  for (const Layout& c : kLayouts) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The directory has to exist before the file is written into it. This row shows that the
    // layout is chosen by the file name, whatever directory precedes it.
    if (std::string(c.path).starts_with("node1/")) ::mkdir("node1", 0700);
    // The row with a single line is written as a one-line file, so its later lines lie past the
    // end. The others are padded to 40 lines, beyond the highest line number they use.
    dir.write(c.path, drop_file(c.lines, c.lines.size() == 1 ? 1 : 40));
    Rig rig;
    fresh_remote(rig, c.path, "NO");
    interpret_drop_file(rig.s);
    EXPECT_EQ(rig.s.call.drop_kind, c.kind);
    EXPECT_EQ(rig.s.call.user_name, c.user);
    EXPECT_EQ(rig.s.call.local, c.local);
    EXPECT_EQ(rig.s.call.speed_text, c.speed_text);
    EXPECT_EQ(rig.line.mode, c.mode);
    // Both branches check the colour table, since the colour set-up runs as part of opening a line
    // and is skipped for a local login.
    if (c.local) {
      // A local login sets nothing up: no register address, no colours, no line.
      EXPECT_TRUE(rig.line.events.empty());
      EXPECT_EQ(rig.s.call.mcr_address, 0);
      EXPECT_EQ(rig.s.call.msr_address, 0);
      EXPECT_EQ(rig.s.out.colours[15], "");
    } else {
      EXPECT_EQ(rig.line.source, c.source);
      EXPECT_TRUE(rig.line.is_open());
      EXPECT_EQ(rig.s.out.colours[15], test::E("[1;37;40m"));
    }
    // The table keeps the raw text, control bytes included, though user_name is stripped of them.
    // The cleaning must therefore work on a copy and not on drop_lines.
    for (const auto& [k, text] : c.lines) EXPECT_EQ(rig.s.call.drop_lines[k - 1], text) << "line " << k;
  }
}

// Whether the caller has ANSI, by layout: exact texts; DOOR.SYS also takes "GR" on
// line 20 (boards that write "N" on line 39, and the 31-line form without a line 39);
// DOOR32.SYS takes an emulation of 1 to 4.
TEST(DropFile, AnsiIndicator) {
  // Some cases fill lines that belong to another layout, such as 39 and 20 in a DOOR.BBS file, to
  // show that they have no say there.
  struct Case {
    const char* path;
    std::map<int, std::string> lines;
    bool ansi;
  } cases[] = {
      {"DOOR.BBS", {{6, "COLOR"}}, true},
      {"DOOR.BBS", {{6, "Color"}}, false},
      {"DOOR.BBS", {{6, "COLOR "}}, false},
      {"DOOR.BBS", {{6, "MONO"}, {39, "Y"}, {20, "GR"}}, false},
      {"DROP.DAT", {{6, "COLOR"}}, true},
      {"DROP.DAT", {{39, "Y"}}, false},
      {"DOOR.SYS", {{39, "Y"}}, true},
      {"DOOR.SYS", {{6, "COLOR"}, {39, "N"}}, false},
      {"DOOR.SYS", {{20, "GR"}, {39, "N"}}, true},
      {"DOOR.SYS", {{20, "GR"}}, true},
      {"DOOR.SYS", {{20, "NG"}, {39, ""}}, false},
      {"DOOR.SYS", {{20, "gr"}}, false},
      {"door32.sys", {{10, "1"}}, true},
      {"door32.sys", {{10, "4"}}, true},
      {"door32.sys", {{10, "0"}}, false},
      {"door32.sys", {{10, "5"}}, false},
      {"door32.sys", {{10, ""}, {39, "Y"}, {20, "GR"}}, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::map<int, std::string> lines = c.lines;
    lines.emplace(1, "COM0:");  // a local login: nothing else is set up
    dir.write(c.path, drop_file(lines, 52));
    Rig rig;
    fresh_remote(rig, c.path, "NO");
    interpret_drop_file(rig.s);
    EXPECT_EQ(rig.s.call.drop_ansi, c.ansi) << c.path << " " << testing::PrintToString(c.lines);
  }
}

TEST(DropFile, TextLinesAndTheEightyLineTable) {
  ScratchDir dir;
  std::map<int, std::string> lines{{1, "COM1:"}, {2, " 3 "}, {3, "7"}, {10, "Ann Lee"}, {80, "eighty"}, {81, "past the table"}};
  // Byte 26 ends the file; LF and CR alone end lines as CR LF does.
  dir.write("DOOR.SYS", drop_file(lines, 85) + "\x1a" + "junk\r\n");
  dir.write("lf.bbs", "Bob Smith\n2\r3\r\n");
  Rig rig;
  fresh_remote(rig, "DOOR.SYS", "no");
  interpret_drop_file(rig.s);
  EXPECT_EQ(rig.s.call.drop_lines[79], "eighty");
  EXPECT_EQ(rig.s.call.user_name, "Ann Lee");
  EXPECT_EQ(rig.line.mode, "COM1:9600,E,7,1,CS,DS,CD");

  // A second rig keeps the first file's facts and open line out of these checks.
  Rig lf;
  fresh_remote(lf, "lf.bbs", "NO");
  interpret_drop_file(lf.s);
  EXPECT_EQ(lf.s.call.user_name, "Bob Smith");
  EXPECT_EQ(lf.s.call.drop_lines[1], "2");
  EXPECT_EQ(lf.s.call.drop_lines[2], "3");
}

// A drop file that is not there, or is not a plain file of sensible size, ends the
// session with a number and no line opened; nothing blocks or reads without end.
TEST(DropFile, UnreadableDropFiles) {
  // The path and what is made there together set up the failure, and number is the error expected
  // from it.
  struct Case {
    const char* what;
    const char* path;
    const char* make;  // "fifo", "dir", "huge", or "" for nothing
    int number;
  } cases[] = {
      {"missing", "DOOR.SYS", "", 53},
      {"a FIFO no board writes to", "DOOR.SYS", "fifo", 75},
      {"a directory", "DOOR.SYS", "dir", 75},
      {"a device that never ends", "/dev/zero", "", 75},
      {"a user name of 100 KiB", "DOOR.BBS", "huge", 14},
  };
  // /dev/zero needs no set-up. It reports a size of 0, so the refusal has to rest on the kind of
  // file and not on its length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string make = c.make;
    if (make == "fifo") {
      // Opening a FIFO to read normally waits for a writer, so a reader that did not refuse it
      // would hang the test.
      ASSERT_EQ(::mkfifo(c.path, 0600), 0);
    } else if (make == "dir") {
      ASSERT_EQ(::mkdir(c.path, 0700), 0);
    } else if (make == "huge") {
      // 100 * 1024 is 102400 bytes, above the 65536 a start-up file may hold, so the error is 14
      // even though the layout itself is valid.
      dir.write(c.path, drop_file({{1, std::string(100 * 1024, 'A')}, {29, "COM1"}}));
    }
    Rig rig;
    fresh_remote(rig, c.path, "NO");
    EXPECT_EQ(test::error_of([&] { interpret_drop_file(rig.s); }), c.number);
    // The failure must come before the session changes: no line is open and no name has been
    // taken.
    EXPECT_FALSE(rig.line.is_open());
    EXPECT_EQ(rig.s.call.user_name, "");
  }
}

}  // namespace
}  // namespace bx
