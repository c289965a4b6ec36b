// The built ballotrix-admin on scratch boards: every line of check's report on a board
// with every kind of problem, the standings as a table and as JSON against a known
// tally, prepare, reset and the command line itself.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/vote_store.h"
#include "support/door_process.h"
#include "support/sauce_record.h"
#include "files/text_files.h"

namespace bx::e2e {
namespace {

// Only catches a hang: a loaded machine may take long over the big registry below.
constexpr Ms kRun{120000};

// What one run of the program left behind: its exit status and both outputs as raw bytes. The two
// streams are kept apart because the tests compare each of them whole, so a summary that moved
// from one to the other would fail.
struct AdminRun {
  int status = -1;
  std::string out, err;
};

// Runs the admin program with its stderr kept apart from its stdout, after the shell
// commands in first (a limit, say).
AdminRun admin(const Board& board, const std::vector<std::string>& args, const std::string& first = "") {
  // Each run on the same board writes this one file again, and the shell's 2> empties it first, so
  // it holds the stderr of the latest run alone.
  const std::string err_path = board.beside("admin.err");
  // sh takes the binary as $0 and the arguments as "$@", so the shell does not parse them again
  // and blanks or quotes in them reach the program as they are. exec makes the program take the
  // shell's place: it inherits a ulimit set in first, and the status is its own. The path of the
  // stderr file stands in single quotes, so it must hold none itself.
  std::vector<std::string> argv = {"sh", "-c", first + "exec \"$0\" \"$@\" 2>'" + err_path + "'",
                                   BALLOTRIX_ADMIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run_program(argv, kRun);
  std::ifstream f(err_path, std::ios::binary);
  std::stringstream err;
  // Inserting an empty file's buffer sets the stream's fail bit, but str() still gives "", which
  // is what a run with nothing on stderr should yield.
  err << f.rdbuf();
  return AdminRun{r.status, r.out, err.str()};
}

// Splits at LF: "a\nb\n" gives a and b, with no empty line for the last LF, and a last line
// without LF still counts. Empty text gives an empty vector, so front() and back() need output to
// be there; a CR would stay in its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// Art of our own that draws right on both sides: row 1 left blank, every line placed.
std::string good_art(int k) {
  // The screen is cleared, the first text goes to row 2 and the second to row 3 by cursor
  // position. Since the second line places itself, it lands right even when the line before it
  // ends with a CR alone, and no line fills 80 columns, so check has nothing to say about it.
  return "\x1b[2J\x1b[2;1H\x1b[1;33mScreen " + std::to_string(k) + "\r\n\x1b[3;1H\x1b[0;36mdrawn for the tests\r\n";
}

// The demo board with art of our own and a registry of three voters.
void make_clean(const Board& board) {
  // The counts of screens 1 to 10. They add up to 30 and hold two ties (2 votes for screens 4 and
  // 10, none for 2 and 8), on which the table and JSON tests rely; a change here must be carried
  // into both of them.
  std::string lst, vot = "3\r\n0\r\n7\r\n2\r\n5\r\n1\r\n4\r\n0\r\n6\r\n2\r\n";
  for (int k = 1; k <= 10; ++k) {
    lst += "s" + std::to_string(k) + ".ans\r\n";
    board.write("s" + std::to_string(k) + ".ans", good_art(k));
  }
  for (int k = 1; k <= 10; ++k) lst += "Screen number " + std::to_string(k) + "\r\n";
  board.write("plx.lst", lst);
  board.write("plx.vot", vot);
  board.write("voters.dat", "Ann\r\nBob\r\nCy\r\n");
  for (const char* f : {"plx1.dat", "plx2.dat", "plx3.dat"}) board.write(f, good_art(0));
}

TEST(AdminCheck, CleanBoardGetsOneLineAndStatusZero) {
  Board board;
  make_clean(board);
  const AdminRun r = admin(board, {"check", board.dir()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The whole of stdout is compared, so even a single note on the clean board would fail here. The
  // tests that spoil one file of this board count on that: what they see comes from their own
  // change.
  EXPECT_EQ(r.out, board.dir() + ": no problems (10 screens and 3 opening screens, 3 voters)\n");
  EXPECT_EQ(r.err, "");
}

// Starts from the clean board and spoils one thing after another, then compares the whole report.
// A problem added here needs its line at the right place in want, and the count in the summary at
// the end must go up with it.
TEST(AdminCheck, EveryKindOfProblemIsReportedWhereItIs) {
  Board board;
  make_clean(board);
  board.write("plx.cfg", "The Demo Board BBS\r\nDemo Sysop\r\n\r\nDOOR.SYS\r\nNO\r\n");  // no sixth line
  std::string lst;
  const char* names[] = {"s1.ans", "s2.ans", "s3.ans", "gone.ans", "folder", "huge.ans", "over.ans", "top.ans",
                         "s9.ans", "s10.ans"};
  for (const char* n : names) lst += std::string(n) + "\r\n";
  // The long description has 44 characters; its first 40 end in "forty s", which is the text the
  // report must quote.
  for (int k = 1; k <= 10; ++k)
    lst += (k == 3 ? std::string("A description that runs past the forty shown") : "Screen " + std::to_string(k)) +
           "\r\n";
  board.write("plx.lst", lst);
  ASSERT_EQ(::mkdir(board.path("folder").c_str(), 0755), 0);
  // The comma expression creates the empty file before its path reaches truncate, which does not
  // create files. The size is 4194304 + 1 bytes, one more than the 4 MiB allowed, and the file is
  // sparse, so it takes next to no disk space.
  ASSERT_EQ(::truncate((board.write("huge.ans", ""), board.path("huge.ans")).c_str(), (4 << 20) + 1), 0);
  board.write("over.ans", "\x1b[2J\x1b[2;1Hfirst line\r\nsecond\r\n");
  // Both lines place themselves, so nothing is overwritten; the title on row 1 earns a note and no
  // more.
  board.write("top.ans", "\x1b[2J\x1b[2;1Hpicture\r\n\x1b[1;70HTitle\r\n");
  board.write("plx.vot", "3\r\n0\r\nx7\r\n2\r\n5\r\n1\r\n4\r\n0\r\n6\r\n2\r\n");
  board.write("voters.dat", "Ann\r\nBob\r\nAnn\r\n");
  // The three left-over names take the three forms check must tell apart: process number alone,
  // number and random part, and host name before the number. The numbers lie above the highest
  // process number Linux gives out, so no running process can have them. The form with a foreign
  // host can't be looked up from here and so becomes a note.
  board.write("plx.vot.new.999999999", "3\r\n");
  board.write("voters.dat.new.999999998.x3Fq", "");
  board.write("plx.pnd.new.node9.example.org.999999997.Zq12ab", "");
  // A complete pending vote, so the report can name its voter; a file cut short gets another
  // message, tested further down.
  board.write("plx.pnd", pending_vote_content(PendingVote{"Zed", Counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));
  board.write("plain.txt", "");
  Caller pty;  // a pty slave is a terminal: no problem
  // One line for each outcome: no such file, a device that is no terminal, a terminal (no report),
  // a plain file, and a fifth line past COM4.
  board.write("plx.dev", "/dev/ttyNOPE\n/dev/null\n" + pty.slave_path() + "\n" + board.path("plain.txt") +
                             "\n/dev/ttyS9\n");
  board.write("COM3.DEF", "abc\r\n1022\r\n");
  board.write("COM4.DEF", "1020\r\n");

  // The folder is given with a slash at its end, and the paths in the report must still have a
  // single slash before the file name.
  const AdminRun r = admin(board, {"check", board.dir() + "/"});
  const std::string d = board.dir() + "/";
  const std::vector<std::string> want = {
      d + "plx.cfg:6: too few lines: the door reads 6, the file has 5 (error 62)",
      d + "plx.lst:13: description of screen 3 is 44 characters; the menu shows the first 40: "
          "\"A description that runs past the forty s\"",
      d + "plx.lst:4: screen 4, \"gone.ans\": missing (error 53, \"File not found\")",
      d + "plx.lst:5: screen 5, \"folder\": not a plain file (error 75)",
      d + "plx.lst:6: screen 6, \"huge.ans\": more than 4 MiB of art (error 7)",
      d + "over.ans:2: draws over itself on the caller's terminal: the door ends each line with a CR alone, so "
          "lines that do not place themselves overwrite each other; 'ballotrix-admin prepare over.ans' makes a "
          "copy that draws right",
      d + "top.ans:2: note: draws on row 1, which the sysop's console blanks after each screen; callers still see "
          "it, so move the art down a row only where the sysop's view of it matters",
      d + "plx.vot:3: \"x7\" is not a count: the menu shows \"x7  \" and the next vote stores 0",
      d + "voters.dat:3: \"Ann\" is registered again (first on line 1)",
      d + "plx.pnd.new.node9.example.org.999999997.Zq12ab:1: note: written by process 999999997 on the host "
          "node9.example.org; 'ballotrix-admin check' there tells whether it is left over",
      d + "plx.vot.new.999999999:1: left by a store that did not finish (process 999999999 is gone); it can be "
          "deleted",
      d + "voters.dat.new.999999998.x3Fq:1: left by a store that did not finish (process 999999998 is gone); it "
          "can be deleted",
      d + "plx.pnd:1: the vote of \"Zed\" was left half done; the next vote, the next call or 'ballotrix-admin "
          "reset' finishes or drops it",
      d + "plx.dev:1: COM1 is \"/dev/ttyNOPE\", which does not exist",
      d + "plx.dev:2: COM2 is \"/dev/null\", a device that is not a terminal",
      d + "plx.dev:4: COM4 is \"" + board.path("plain.txt") + "\", which is not a terminal or a socket",
      d + "plx.dev:5: only lines 1 to 4 (COM1 to COM4) are read",
      d + "COM3.DEF:1: \"abc\" is not a register address from 1 to 65535; the door takes 0",
      d + "COM4.DEF:2: too few lines: the door reads 2, the file has 1 (error 62)",
  };
  EXPECT_EQ(lines_of(r.out), want) << r.out;
  EXPECT_EQ(r.status, 1);
  // 19 lines were expected, two of them marked as notes, which leaves 17 problems. The summary
  // goes to stderr, so that stdout holds nothing but lines that begin with a file and a line
  // number.
  EXPECT_EQ(r.err, "ballotrix-admin check: 17 problems, 2 notes\n");
}

// Art of each kind that misdraws somewhere is named with its remedy; once the copies that
// prepare writes are named in plx.lst, only notes are left and check exits 0.
TEST(AdminCheck, MisdrawnArtIsNamedAndPreparedCopiesPass) {
  Board board;
  make_clean(board);
  // The two records differ in the last argument, which is set only for the art that must be
  // reported as asking for bright backgrounds. This one also brings its byte 26 along; the plain
  // record goes without, which is the very thing wrong with mark.ans.
  const std::string ice_record = "\x1a" + test::sauce_record(1, 1, 0x01);
  const std::string record = test::sauce_record(1, 1, 0);
  const std::vector<std::pair<std::string, std::string>> art = {
      // Its stairs take line 2 to column 80, which is no full row of the art's own.
      {"lf.ans", "\x1b[2J\x1b[2;1H" + std::string(40, 'x') + "\n" + std::string(40, 'y') + "\nend\n"},
      {"crcrlf.ans", "\x1b[2J\x1b[2;1Hone\r\r\ntwo\r\r\n"},
      {"ice.ans", "\x1b[2J\x1b[2;1H\x1b[5;44mbright\x1b[0m\r\n\x1b[3;1Hsecond\r\n" + ice_record},
      {"mark.ans", "\x1b[2J\x1b[2;1Hpicture\r\n" + record},
      {"left.ans", "\x1b[2J\x1b[2;1H\x1b[?33h\x1b[5;41mon\r\n"},
      {"full.ans", "\x1b[2J\x1b[2;1H" + std::string(80, 'a') + "\r\n\x1b[4;1Hnext\r\n"},
      {"top.ans", "\x1b[2J\x1b[2;1Hpicture\r\n\x1b[1;70HTitle\r\n"},
  };
  auto name_in_list = [&](const std::vector<std::string>& names) {
    std::string lst;
    for (int k = 0; k < 10; ++k)
      lst += (k < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(k)] : "s" + std::to_string(k + 1) + ".ans") + "\r\n";
    for (int k = 1; k <= 10; ++k) lst += "Screen " + std::to_string(k) + "\r\n";
    board.write("plx.lst", lst);
  };
  std::vector<std::string> names, copies;
  for (const auto& [name, bytes] : art) {
    board.write(name, bytes);
    names.push_back(name);
    // Cuts off the four characters of ".ans", so lf.ans becomes lf.prepared.ans, the name prepare
    // chooses when no -o is given.
    copies.push_back(name.substr(0, name.size() - 4) + ".prepared.ans");
  }
  name_in_list(names);
  const AdminRun r = admin(board, {"check", board.dir()});
  const std::string d = board.dir() + "/";
  const std::vector<std::string> want = {
      d + "lf.ans:1: ends its lines with LF alone, so each line starts where the last one ended, on the console and "
          "for callers; 'ballotrix-admin prepare lf.ans' makes a copy whose lines start at column 1",
      d + "crcrlf.ans:3: draws over itself on the caller's terminal: the door ends each line with a CR alone, so lines "
          "that do not place themselves overwrite each other; 'ballotrix-admin prepare crcrlf.ans' makes a copy that "
          "draws right",
      d + "ice.ans:1: its SAUCE record asks for bright backgrounds (iCE colours), which only the console reads: callers "
          "see blinking text instead; 'ballotrix-admin prepare ice.ans' makes a copy that switches them on for callers "
          "and off at its end",
      d + "mark.ans:2: a SAUCE record with no byte 26 before it: the door draws it as text, on the console and for "
          "callers; 'ballotrix-admin prepare mark.ans' makes a copy with the byte 26 in place",
      d + "left.ans:1: switches bright backgrounds on (ESC[?33h) and never off, so the caller's terminal keeps them "
          "for every later screen; end the art with ESC[?33l, as the copy 'ballotrix-admin prepare left.ans' makes does",
      d + "full.ans:1: note: fills all 80 columns and then ends the line: terminals that wrap at once (BBS terminals, "
          "the console) show a blank row after such a line, those that wrap at the next character none; leave out the "
          "line end after a full row",
      d + "top.ans:2: note: draws on row 1, which the sysop's console blanks after each screen; callers still see it, "
          "so move the art down a row only where the sysop's view of it matters",
  };
  EXPECT_EQ(lines_of(r.out), want) << r.out;
  EXPECT_EQ(r.status, 1);
  // The last two lines of want, for full.ans and top.ans, are notes; the other five are problems
  // and make the status 1.
  EXPECT_EQ(r.err, "ballotrix-admin check: 5 problems, 2 notes\n");

  std::vector<std::string> args = {"prepare"};
  for (const std::string& n : names) args.push_back(board.path(n));
  const AdminRun prepared = admin(board, args);
  EXPECT_EQ(prepared.status, 0) << prepared.err;
  // Two endings are accepted, since prepare words its line differently for art whose lines it had
  // to bring back to column 1.
  for (const std::string& line : lines_of(prepared.out))
    EXPECT_TRUE(line.ends_with(": draws on the caller's terminal as on the console") ||
                line.ends_with(", each line starting at column 1 on both"))
        << line;
  name_in_list(copies);
  const AdminRun after = admin(board, {"check", board.dir()});
  // The copy of top.ans is one text line for the door: its line ends travel inside it.
  EXPECT_EQ(lines_of(after.out), (std::vector<std::string>{d + "full.prepared.ans" + want[5].substr(d.size() + 8),
                                                           d + "top.prepared.ans:1" + want[6].substr(d.size() + 9),
                                                           board.dir() + ": no problems (10 screens and 3 opening screens, 3 voters), 2 notes"}))
      << after.out;
  EXPECT_EQ(after.status, 0);
  // Each CR LF has become LF CR. The door's screen splitter keeps a lone LF and the CR right after
  // it inside the line, so the whole art is one line to it and no line end is cut down to a CR on
  // the way. The switches for bright backgrounds go in front, and the one that turns them off
  // stands before byte 26, since nothing after that byte is sent.
  EXPECT_EQ(board.read("ice.prepared.ans"),
            "\x1b[?33h\x1b[?35h\x1b[2J\x1b[2;1H\x1b[5;44mbright\x1b[0m\n\r\x1b[3;1Hsecond\n\r\x1b[?33l" + ice_record);
  // This art switches bright backgrounds on by itself, so the copy gains just the switch at the
  // end.
  EXPECT_EQ(board.read("left.prepared.ans"), "\x1b[2J\x1b[2;1H\x1b[?33h\x1b[5;41mon\n\r\x1b[?33l");
  // Each LF gets a CR behind it, which brings the y row back from column 41 to column 1.
  EXPECT_EQ(board.read("lf.prepared.ans"),
            "\x1b[2J\x1b[2;1H" + std::string(40, 'x') + "\n\r" + std::string(40, 'y') + "\n\rend\n\r");
  // Byte 26 is put between the last line end and the record, so the record is no longer part of
  // what is drawn.
  EXPECT_EQ(board.read("mark.prepared.ans"), "\x1b[2J\x1b[2;1Hpicture\n\r\x1a" + record);
}

// Node files, named as the board names them to the door: each read as the door reads it,
// and the drop file it names looked for where the board writes it.
TEST(AdminCheck, NodeFilesAndTheDropFilesTheyName) {
  Board board;
  make_clean(board);
  // There is no folder for node2, so that its drop file lacks even the folder, a problem, whereas
  // node1 lacks the file alone, which is normal between calls.
  for (const char* folder : {"node1", "node3", "node4"}) ASSERT_EQ(::mkdir(board.path(folder).c_str(), 0755), 0);
  board.write("node3/door.sys", "");  // written in lower case by the board
  board.write("node4/DOOR.SYS", "");
  // Writes a complete node file of six lines with the drop file on the fourth, the line the
  // reports below point at.
  auto node = [&](const std::string& name, const std::string& drop) {
    board.write(name, "Node BBS\r\nSysop\r\n\r\n" + drop + "\r\nNO\r\n10\r\n");
  };
  node("node1.cfg", board.path("node1/DOOR.SYS"));  // between calls: not there yet
  node("node2.cfg", "/nonexistent-ballotrix-board/node2/DOOR.SYS");
  // This path and the next are relative. The program is not started from the board folder here, so
  // node4, whose drop file exists, can pass only if such paths are looked up from the board
  // directory.
  node("node3.cfg", "node3/DOOR.SYS");
  node("node4.cfg", "node4/DOOR.SYS");
  board.write("node5.cfg", "Node BBS\r\nSysop\r\n\r\n");
  // The node files are named without a folder and node6.cfg was not written; both are looked for
  // in the board directory given before them.
  const AdminRun r = admin(board, {"check", board.dir(), "node1.cfg", "node2.cfg", "node3.cfg", "node4.cfg",
                                   "node5.cfg", "node6.cfg"});
  const std::string d = board.dir() + "/";
  // No line for node4.cfg is expected, and the comparison of the whole list is what proves that it
  // passed.
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                d + "node1.cfg:4: note: drop file " + board.path("node1/DOOR.SYS") +
                    ": not there now; the board writes it for each call, so that is expected between calls",
                d + "node2.cfg:4: drop file /nonexistent-ballotrix-board/node2/DOOR.SYS: not found, nor its folder "
                    "/nonexistent-ballotrix-board/node2; give the folder the board writes it in",
                d + "node3.cfg:4: drop file node3/DOOR.SYS: not found, but the folder holds node3/door.sys: file "
                    "names are case-sensitive here, so name it as the board writes it",
                d + "node5.cfg:4: too few lines: the door reads 6, the file has 3 (error 62)",
                d + "node6.cfg:1: missing (error 53, \"File not found\")",
            }))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ballotrix-admin check: 4 problems, 1 note\n");

  // From the board's own folder a node file alone is no board directory.
  const RunResult here = run_program(
      {"sh", "-c", "cd \"$0\" && exec \"$1\" check node1.cfg node4.cfg", board.dir(), BALLOTRIX_ADMIN_BINARY}, kRun);
  // The first argument is a node file and no folder, so the board is the current directory and the
  // summary calls it ".". Only node1's note is left, which keeps the status at 0. The shell
  // changes folder before it starts the program, so the path of the binary must not be a relative
  // one.
  EXPECT_EQ(here.status, 0) << here.out;
  EXPECT_EQ(lines_of(here.out).back(), ".: no problems (10 screens and 3 opening screens, 3 voters), 1 note");
}

// The door writes its lock, its logs and its rewrites in the board folder.
TEST(AdminCheck, BoardFolderTheDoorCannotWriteIn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  Board board;
  make_clean(board);
  // Only the registry is made read-only at first; the folder can still be written, so exactly one
  // line is expected.
  ASSERT_EQ(::chmod(board.path("voters.dat").c_str(), 0444), 0);
  const AdminRun file = admin(board, {"check", board.dir()});
  EXPECT_EQ(lines_of(file.out), (std::vector<std::string>{board.dir() + "/voters.dat:1: cannot be written by this "
                                                          "user (Permission denied): run every node as one user, "
                                                          "who owns the board's files"}));
  // The folder now loses its write permission too, and gets it back right after the run, ahead of
  // the checks, so that a failed check does not leave a folder nobody can delete from.
  ASSERT_EQ(::chmod(board.dir().c_str(), 0555), 0);
  const AdminRun folder = admin(board, {"check", board.dir()});
  ::chmod(board.dir().c_str(), 0755);
  // Only the first line is compared: voters.dat is still read-only from the first half of the
  // test, so more lines may follow.
  EXPECT_EQ(lines_of(folder.out).front(),
            board.dir() + ":1: the board folder cannot be written by this user (Permission denied): the door needs "
                          "it for plx.lck, plx.log, plx.err and the rewrites of plx.vot and voters.dat; run every "
                          "node as one user who owns it");
  EXPECT_EQ(folder.status, 1);
}

TEST(AdminCheck, MissingFilesAreNamedAndTheDropFileIsNot) {
  Board board;
  make_clean(board);
  for (const char* f : {"plx.vot", "voters.dat", "plx3.dat"}) ASSERT_EQ(::unlink(board.path(f).c_str()), 0);
  // A pending vote that breaks off after its first line, so it can be neither finished nor
  // attributed to a voter.
  board.write("plx.pnd", "vote\r\ncut short");
  // The board writes the drop file for each call: its absence is normal.
  ::unlink(board.path("DOOR.SYS").c_str());
  const AdminRun r = admin(board, {"check", board.dir()});
  const std::string d = board.dir() + "/";
  // DOOR.SYS is gone as well, and the list has no line for it; comparing the whole list shows that
  // check keeps quiet about it.
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 d + "plx3.dat:1: missing (error 53, \"File not found\")",
                                 d + "plx.vot:1: missing (error 53, \"File not found\")",
                                 d + "voters.dat:1: missing (error 53, \"File not found\"): the door ends the "
                                     "session when a caller answers V",
                                 d + "plx.pnd:1: not a whole pending vote or reset (error 75): the next vote, the "
                                     "next call or 'ballotrix-admin reset' removes it and changes nothing else",
                             }));
  EXPECT_EQ(r.status, 1);
}

// plx.dev read with the door's own reader: every set-up the README gives passes, and a
// word the door does not know is named where it stands.
// A tally shared through a link, which the door refuses, is named with what to do.
TEST(AdminCheck, ATallyThatIsALinkIsNamed) {
  Board board;
  make_clean(board);
  const std::string shared = board.beside("shared.vot");
  // The tally moves out of the board and a link takes its name, so its content can still be read
  // through the link. The one complaint expected is therefore about the link and not about a
  // missing or bad tally.
  ASSERT_EQ(::rename(board.path("plx.vot").c_str(), shared.c_str()), 0);
  ASSERT_EQ(::symlink(shared.c_str(), board.path("plx.vot").c_str()), 0);
  const AdminRun r = admin(board, {"check", board.dir()});
  EXPECT_EQ(r.out, board.dir() + "/plx.vot:1: a symbolic link: every call ends with error 75 before the menu, since a "
                                 "tally shared by several folders loses votes; make it a plain file and run the nodes "
                                 "that share it in one folder\n");
  EXPECT_EQ(r.status, 1);
}

// Each plx.dev gets a fresh clean board, so the report can come from that file alone. An empty
// want stands for a set-up that must pass with the usual single line and status 0.
TEST(AdminCheck, PlxDevIsReadAsTheDoorReadsIt) {
  struct Case {
    const char* dev;
    std::vector<std::string> want;  // after the board directory's prefix
  } cases[] = {
      {"stdio telnet utf8\n", {}},
      {"stdio telnet\n", {}},
      {"stdio telnet utf8 address\n", {}},
      {"utf8\n", {}},
      {"raw utf8\n", {}},
      {"stdio raw\n", {}},
      {"stdio\n\n\nstdio utf8\n", {}},
      {"TELNET\n",
       {"plx.dev:1: \"TELNET\" is not a word the door knows (telnet, raw, utf8, address) and is ignored; words are written "
        "in lower case, apart"}},
      {"stdio\ntelnet,utf8\n",
       {"plx.dev:2: \"telnet,utf8\" is not a word the door knows (telnet, raw, utf8, address) and is ignored; words are "
        "written in lower case, apart"}},
      {"stdio Telnet UTF8 raw\n",
       {"plx.dev:1: \"Telnet\" and \"UTF8\" are not words the door knows (telnet, raw, utf8, address) and are ignored; words "
        "are written in lower case, apart"}},
      {"stdio telnet raw\n", {"plx.dev:1: both telnet and raw: the door stops with error 64; keep the one that fits "
                               "the line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dev);
    Board board;
    make_clean(board);
    board.write("plx.dev", c.dev);
    const AdminRun r = admin(board, {"check", board.dir()});
    std::vector<std::string> want;
    // The board directory has a new name in each round, so it is put in front of the expected
    // lines here and not in the table.
    for (const std::string& line : c.want) want.push_back(board.dir() + "/" + line);
    if (want.empty()) {
      EXPECT_EQ(r.out, board.dir() + ": no problems (10 screens and 3 opening screens, 3 voters)\n");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(lines_of(r.out), want);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// Ties share a rank and the next rank skips ahead: two screens at 6, then 8. Percentages are
// shares of the 30 votes, so 7 votes are 23.3%. The longest bar has 30 marks for the highest
// count, 7, and the others are rounded to the nearest: 2 votes give 60/7 = 8.6, so 9 marks, and 1
// vote gives 4.3, so 4. The 27 surplus votes are 30 less the 3 voters.
const char* const kTable =
    "Rank  No.  Screen                                    Votes       %\n"
    "   1    3  Screen number 3                               7   23.3%  ##############################\n"
    "   2    9  Screen number 9                               6     20%  ##########################\n"
    "   3    5  Screen number 5                               5   16.7%  #####################\n"
    "   4    7  Screen number 7                               4   13.3%  #################\n"
    "   5    1  Screen number 1                               3     10%  #############\n"
    "   6=   4  Screen number 4                               2    6.7%  #########\n"
    "   6=  10  Screen number 10                              2    6.7%  #########\n"
    "   8    6  Screen number 6                               1    3.3%  ####\n"
    "   9=   2  Screen number 2                               0      0%\n"
    "   9=   8  Screen number 8                               0      0%\n"
    "\n"
    "Total 30 votes, 3 registered voters\n"
    "27 more votes than registered voters: counts the tally started with, or names taken out of voters.dat\n"
    "Screens with equal votes share a rank (marked =)\n";

TEST(AdminResults, TableAndJsonAgainstAKnownTally) {
  Board board;
  make_clean(board);
  // Piped, auto is plain text, the same as never.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"results", board.dir()}, {"results", "--color=never", board.dir()}}) {
    const AdminRun r = admin(board, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kTable);
  }
  // The option stands after the folder here and before it above, so both orders are covered.
  const AdminRun coloured = admin(board, {"results", board.dir(), "--color=always"});
  // The leader's bar is 30 block glyphs between the colour and the reset. Each glyph takes several
  // bytes in UTF-8, so the bar is put together in a loop and not with a string of one repeated
  // char.
  EXPECT_NE(coloured.out.find("\x1b[33m" + [] {
              std::string bar;
              for (int i = 0; i < 30; ++i) bar += "\u2588";
              return bar;
            }() + "\x1b[0m"),
            std::string::npos)
      << coloured.out;

  const AdminRun json = admin(board, {"results", board.dir(), "--json"});
  EXPECT_EQ(json.status, 0);
  std::string want = "{\"screens\":[";
  // The JSON lists screens by number and not by rank, so these three arrays are in the order of
  // plx.vot. Percentages are kept as text because the digits must match exactly: 10 and not 10.0.
  const int votes[] = {3, 0, 7, 2, 5, 1, 4, 0, 6, 2};
  const char* percents[] = {"10", "0", "23.3", "6.7", "16.7", "3.3", "13.3", "0", "20", "6.7"};
  const int ranks[] = {5, 9, 1, 6, 3, 8, 4, 9, 2, 6};
  for (int k = 1; k <= 10; ++k)
    want += std::string(k > 1 ? "," : "") + "{\"number\":" + std::to_string(k) + ",\"file\":\"s" + std::to_string(k) +
            ".ans\",\"description\":\"Screen number " + std::to_string(k) + "\",\"votes\":" +
            std::to_string(votes[k - 1]) + ",\"percent\":" + percents[k - 1] + ",\"rank\":" +
            std::to_string(ranks[k - 1]) + "}";
  want += "],\"total\":30,\"voters\":3}\n";
  EXPECT_EQ(json.out, want);
}

// With auto, the choice follows whether standard output is a terminal: on a pty the
// table comes in colour with block glyphs.
TEST(AdminResults, AutoColourOnATerminal) {
  Board board;
  make_clean(board);
  Caller terminal;
  // admin() catches stdout for the test, which makes it no terminal, so this test forks and starts
  // the program itself. The child goes straight to dup2 and exec, and leaves through _exit if exec
  // fails, so that it does not run on as a second copy of the test program.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(terminal.slave_fd(), STDOUT_FILENO);
    ::execl(BALLOTRIX_ADMIN_BINARY, BALLOTRIX_ADMIN_BINARY, "results", board.dir().c_str(), nullptr);
    ::_exit(127);
  }
  // Comes after the fork, because the child needs the slave's descriptor that it inherits.
  terminal.release_slave();
  // The output is read before the wait: a child with more to say than the pty holds would block in
  // its write, and waitpid would then not return. The text waited for is in the totals below the
  // table, so the heading and the bars have come by then.
  const std::string got = terminal.read_until("registered voters", Ms(10000));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(got.find("\x1b[33m\u2588"), std::string::npos) << printable(got);
  EXPECT_NE(got.find("\x1b[1mRank"), std::string::npos) << printable(got);
}

TEST(AdminResults, BoardTextsNeverReachTheTerminalRaw) {
  Board board;
  make_clean(board);
  std::string lst = board.read("plx.lst");
  // The search includes the CR so that it can't match "Screen number 10"; the 15 characters
  // replaced leave the CR in place. The new text has an escape sequence that would clear the
  // screen, a quote that would end a JSON string, and a CP437 byte.
  lst.replace(lst.find("Screen number 1\r"), 15, "Evil\x1b[2J\"quote\x82");
  board.write("plx.lst", lst);
  const AdminRun text = admin(board, {"results", board.dir(), "--color=never"});
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  // Byte 27 comes out as the arrow that CP437 draws for it and byte 0x82 as an e with an acute
  // accent, both in UTF-8. The rest of the sequence, "[2J", is then plain text.
  EXPECT_NE(text.out.find("Evil\u2190[2J\"quote\u00e9"), std::string::npos) << text.out;
  const AdminRun json = admin(board, {"results", board.dir(), "--json"});
  // The same text in JSON, where the quote also has a backslash in front of it.
  EXPECT_NE(json.out.find("\"description\":\"Evil\u2190[2J\\\"quote\u00e9\""), std::string::npos) << json.out;
}

TEST(AdminPrepare, CopyDrawsRightForTheCallerAndTheOriginalStays) {
  Board board;
  // The bytes after byte 26 are there to show that prepare carries them over unchanged; only the
  // line ends before it may differ in the copy.
  const std::string art = "\x1b[2J\x1b[2;1Hone\r\ntwo\r\n\x1a" "SAUCE00";
  board.write("a.ans", art);
  board.write("b.ans", "\x1b[2J\x1b[2;1Hthree\r\nfour\r\n");
  const AdminRun one = admin(board, {"prepare", board.path("a.ans")});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, board.path("a.ans") + " -> " + board.path("a.prepared.ans") +
                         ": draws on the caller's terminal as on the console\n");
  EXPECT_EQ(board.read("a.ans"), art);
  EXPECT_EQ(board.read("a.prepared.ans"), "\x1b[2J\x1b[2;1Hone\n\rtwo\n\r\x1a" "SAUCE00");

  // With -o naming a folder that exists, the copies keep the names of their originals, and several
  // files can be prepared at once.
  ASSERT_EQ(::mkdir(board.path("out").c_str(), 0755), 0);
  const AdminRun two = admin(board, {"prepare", board.path("a.ans"), board.path("b.ans"), "-o", board.path("out")});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(board.read("out/a.ans"), board.read("a.prepared.ans"));
  EXPECT_EQ(board.read("out/b.ans"), "\x1b[2J\x1b[2;1Hthree\n\rfour\n\r");

  // An -o that names the original is refused with status 1, and the art must still have its old
  // bytes afterwards.
  const AdminRun over = admin(board, {"prepare", board.path("a.ans"), "-o", board.path("a.ans")});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "ballotrix-admin prepare: " + board.path("a.ans") + " is the original; give another -o\n");
  EXPECT_EQ(board.read("a.ans"), art);
}

TEST(AdminReset, ArchivesTheContestAndStartsANewOne) {
  Board board;
  make_clean(board);
  // Read before the reset, since the reset empties both files; the archive is compared with these
  // copies.
  const std::string tally = board.read("plx.vot"), registry = board.read("voters.dat");
  // The archive's standings.json must equal what results --json prints for the same board, byte
  // for byte, so the command is run while the old contest is still there.
  const std::string json = admin(board, {"results", board.dir(), "--json"}).out;
  const AdminRun r = admin(board, {"reset", board.dir()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix = "archived the contest in " + board.dir() + "/archive/";
  // Asserted and not just expected: the stamp is cut out from the length of this prefix on, which
  // makes sense only if the output begins with it.
  ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  const std::string stamp = r.out.substr(prefix.size(), r.out.find('/', prefix.size()) - prefix.size());
  EXPECT_TRUE(matches(stamp, "####-##-##_######")) << stamp;
  EXPECT_EQ(r.out, prefix + stamp + "/; the new one starts with 0 votes and 0 voters\n");
  const std::string a = "archive/" + stamp + "/";
  EXPECT_EQ(board.read(a + "plx.vot"), tally);
  EXPECT_EQ(board.read(a + "voters.dat"), registry);
  EXPECT_EQ(board.read(a + "standings.json"), json);
  EXPECT_EQ(board.read(a + "standings.txt"), kTable);
  // The new tally has a zero line for each of the ten screens; an empty file would make the door
  // read past the end.
  EXPECT_EQ(board.read("plx.vot"), "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  // The registry must be emptied and not removed, because without the file the door ends the
  // session when a caller answers V.
  EXPECT_TRUE(board.exists("voters.dat"));
  EXPECT_EQ(board.read("voters.dat"), "");

  // A second reset in the same second gets a folder of its own.
  const AdminRun again = admin(board, {"reset", board.dir()});
  ASSERT_EQ(again.status, 0) << again.err;
  // The output names the archive folder, so differing output means a different folder, and the
  // first archive was not used again.
  EXPECT_NE(again.out, r.out);
}

// A vote a dead node left pending is settled before the reset archives the board:
// finished when its name got into the registry (the archive counts it), dropped when not.
TEST(AdminReset, AVoteLeftPendingIsSettledFirst) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "not registered");
    Board board;
    make_clean(board);
    // Whether Dee is in the registry is the only difference between the two rounds, and it alone
    // decides if the pending vote counts.
    const std::string registry = board.read("voters.dat") + (registered ? "Dee\r\n" : "");
    board.write("voters.dat", registry);
    std::vector<std::string> lines = split_text_lines(board.read("plx.vot"));
    const std::string before = join_crlf(lines);
    Counts counts{};
    for (int k = 0; k < kScreens; ++k) counts[k] = count_of(lines[k]);
    // One more vote for screen 1, so 3 becomes 4. The pending file holds all ten counts as they
    // should be afterwards, not just the one that changes, while plx.vot still has the old ones.
    counts[0] += 1;
    board.write("plx.pnd", pending_vote_content({"Dee", counts}));
    const AdminRun r = admin(board, {"reset", board.dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, registered ? "ballotrix-admin reset: finished a vote a node had left half done\n"
                                : "ballotrix-admin reset: dropped a vote a node had begun but not registered\n");
    const std::string prefix = "archived the contest in " + board.dir() + "/";
    // The text between the board folder and the semicolon is "archive/", the stamp and a slash, so
    // a file name can be added to it directly.
    const std::string folder = r.out.substr(prefix.size(), r.out.find(';') - prefix.size());
    // If the vote was registered, the archived tally has 4 for screen 1; if not, it is the tally
    // from before. The archived registry is the one written above in both rounds.
    EXPECT_EQ(board.read(folder + "plx.vot"), registered ? tally_content(counts) : before);
    EXPECT_EQ(board.read(folder + "voters.dat"), registry);
    EXPECT_FALSE(board.exists("plx.pnd"));
  }
}

// A FIFO (or a device) in place of a board file ends every command at once, the file
// named, where its open or read would wait for a writer for ever (a reset while holding
// the vote lock, so every node's vote would wait behind it).
TEST(AdminBoardFolder, AFifoInPlaceOfABoardFileEndsEveryCommandWithItsName) {
  // Every file is tried with every command, 12 boards in all, since each command opens the files
  // on its own path through the program.
  for (const std::string file : {"voters.dat", "plx.lst", "plx.vot"}) {
    for (const std::string command : {"check", "results", "gallery", "reset"}) {
      SCOPED_TRACE(file + " for " + command);
      Board board;
      make_clean(board);
      // The file has to go first, because mkfifo fails on a name that exists. No one opens the
      // FIFO for writing, so a plain open for reading would hang until the time limit of the run.
      ASSERT_EQ(::unlink(board.path(file).c_str()), 0);
      ASSERT_EQ(::mkfifo(board.path(file).c_str(), 0600), 0);
      std::vector<std::string> args = {command, board.dir()};
      if (command == "gallery") args.push_back(board.path("site"));
      const AdminRun r = admin(board, args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      // check treats it as one finding among others and goes on with its report on stdout; the
      // other commands stop there and say so on stderr.
      if (command == "check")
        EXPECT_NE(r.out.find(board.dir() + "/" + file + ":1: not a plain file (error 75)"), std::string::npos) << r.out;
      else
        EXPECT_EQ(r.err, "ballotrix-admin " + command + ": " + file + " is not a plain file (error 75)\n");
      EXPECT_FALSE(board.exists("archive")) << "a reset that cannot read the board changes nothing";
    }
  }
}

// A link planted at the name of an output (the gallery's page or a picture, a prepared
// copy) is itself replaced by the new file: the file it points to keeps its bytes, even
// a board's registry or tally.
TEST(AdminBoardFolder, ALinkPlantedAtAnOutputIsReplacedNeverWrittenThrough) {
  Board board;
  make_clean(board);
  // A rewrite by write_file_atomic follows a link and replaces the file at its end, which is right
  // for the board's own files. Used as it is for an output, it would put a web page in place of
  // the registry, so these bytes are kept to compare.
  const std::string registry = board.read("voters.dat"), tally = board.read("plx.vot");
  // The output folder is made beforehand so that the links can be placed in it; gallery has to
  // cope with a folder that already holds such names.
  ASSERT_EQ(::mkdir(board.path("site").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(board.path("voters.dat").c_str(), board.path("site/index.html").c_str()), 0);
  ASSERT_EQ(::symlink(board.path("plx.vot").c_str(), board.path("site/screen-2.png").c_str()), 0);
  const std::string art = "\x1b[2J\x1b[2;1Hone\r\ntwo\r\n";
  board.write("a.ans", art);
  ASSERT_EQ(::symlink(board.path("voters.dat").c_str(), board.path("copy.ans").c_str()), 0);

  // This needs libansilove on the machine, since gallery exits with status 1 when it cannot draw
  // its pictures.
  const AdminRun gallery = admin(board, {"gallery", board.dir(), board.path("site")});
  EXPECT_EQ(gallery.status, 0) << gallery.err;
  const AdminRun prepare = admin(board, {"prepare", board.path("a.ans"), "-o", board.path("copy.ans")});
  EXPECT_EQ(prepare.status, 0) << prepare.err;

  EXPECT_EQ(board.read("voters.dat"), registry);
  EXPECT_EQ(board.read("plx.vot"), tally);
  for (const char* output : {"site/index.html", "site/screen-2.png", "copy.ans"}) {
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link that is still there and find a
    // plain file, and the check would pass wrongly.
    ASSERT_EQ(::lstat(board.path(output).c_str(), &st), 0) << output;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << output << " is still a link";
  }
  EXPECT_TRUE(board.read("site/index.html").starts_with("<!DOCTYPE html>"));
  // A PNG file starts with one byte that is no text, followed by these three letters.
  EXPECT_EQ(board.read("site/screen-2.png").substr(1, 3), "PNG");
  EXPECT_EQ(board.read("copy.ans"), "\x1b[2J\x1b[2;1Hone\n\rtwo\n\r");
}

// The registry is counted and checked in one streaming pass, as the door reads it: a
// sparse voters.dat of 1.5 GiB (three names, then one line of NUL bytes) is read within
// 1 GiB of address space, where taking it in whole ran out of memory.
TEST(AdminBoardFolder, AHugeSparseRegistryIsReadInOnePass) {
  Board board;
  make_clean(board);
  // The shift is done in off_t because 3 << 29, 1610612736, fits an int but larger sizes soon
  // would not. The file grows from 14 bytes to that size with a hole, which reads as NUL bytes and
  // takes hardly any disk space.
  ASSERT_EQ(::truncate(board.path("voters.dat").c_str(), off_t{3} << 29), 0);
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;  // the sanitizer's shadow memory needs more address space than any limit
#else
  // ulimit -v counts in units of 1024 bytes. It is set in the shell that then becomes the program,
  // so the test itself is not limited.
  const std::string limit = "ulimit -v 1048576; ";  // 1 GiB of address space
#endif
  const AdminRun results = admin(board, {"results", board.dir(), "--json"}, limit);
  EXPECT_EQ(results.status, 0) << results.err;
  // Three names and then one endless line of NUL bytes without a line end, which still is a line,
  // so there are 4 voters.
  EXPECT_TRUE(results.out.ends_with(",\"total\":30,\"voters\":4}\n")) << results.out;
  const AdminRun check = admin(board, {"check", board.dir()}, limit);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, board.dir() + ": no problems (10 screens and 3 opening screens, 4 voters)\n");
}

// A reset copies the registry into the archive as it reads it: a sparse voters.dat of
// 192 MiB is archived within 160 MiB of address space, where taking it in whole ran out
// of memory; the archive holds it byte for byte.
TEST(AdminBoardFolder, AResetStreamsAHugeRegistryIntoTheArchive) {
  Board board;
  make_clean(board);
  // 201326592 bytes, which is more than the address space allowed below, so the copy can succeed
  // only piece by piece.
  const off_t size = off_t{192} << 20;
  // Two equal files are made: the one in the board is emptied by the reset, so its twin beside the
  // board is what the archive is compared with.
  for (const std::string& path : {board.path("voters.dat"), board.beside("voters.before")}) {
    // The stream is a temporary and is closed at the end of this statement, so the names are in
    // the file before truncate extends it.
    std::ofstream(path, std::ios::binary) << "Ann\r\nBob\r\nCy\r\n";
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  }
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;  // the sanitizer's shadow memory needs more address space than any limit
#else
  const std::string limit = "ulimit -v 163840; ";  // 160 MiB of address space
#endif
  const AdminRun reset = admin(board, {"reset", board.dir()}, limit);
  EXPECT_EQ(reset.status, 0) << reset.err;
  std::vector<std::string> archives;
  for (const auto& e : std::filesystem::directory_iterator(board.path("archive"))) archives.push_back(e.path());
  // Exactly one archive, asserted because archives[0] is used from here on.
  ASSERT_EQ(archives.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat((archives[0] + "/voters.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  // cmp goes through both files in pieces, which spares the test from holding two registries of
  // 192 MiB in memory.
  const RunResult same = run_program({"cmp", archives[0] + "/voters.dat", board.beside("voters.before")}, kRun);
  EXPECT_EQ(same.status, 0) << same.out;
  EXPECT_EQ(board.read("voters.dat"), "");
}

TEST(AdminCommandLine, HelpListAndHintsComeFromTheTable) {
  Board board;
  const AdminRun help = admin(board, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "Usage: ballotrix-admin COMMAND [ARGS]\n"
            "       ballotrix-admin --help | --version\n"
            "The sysop's tools for a Ballotrix board; DIR is the board directory (default:\n"
            "the current one).\n"
            "\n"
            "Commands:\n"
            "  check [DIR] [NODE.cfg...]\n"
            "      report what the door will find wrong in the board's files and node files\n"
            "  results [DIR] [--color=WHEN] [--json]\n"
            "      show the standings\n"
            "  prepare ART... [-o OUT]\n"
            "      copy art so that it draws on the caller's terminal as it does on the\n"
            "      console\n"
            "  gallery [DIR] OUT\n"
            "      write a web page of the screens and the standings into the folder OUT\n"
            "  reset [DIR]\n"
            "      archive the contest in DIR/archive/ and start a new one\n"
            "  init DIR [--name=NAME] [--telnet] [--if-missing]\n"
            "      make a new board in DIR from the demo board's screens, with an empty\n"
            "      contest\n"
            "\n"
            "Run 'ballotrix-admin COMMAND --help' for a command's options.\n");
  // Every help fits a terminal of 80 columns.
  for (const char* command : {"", "check", "results", "prepare", "gallery", "reset", "init"}) {
    // The empty command stands for the general help, which is asked for with --help alone.
    const std::vector<std::string> args =
        *command ? std::vector<std::string>{command, "--help"} : std::vector<std::string>{"--help"};
    for (const std::string& line : lines_of(admin(board, args).out))
      EXPECT_LE(line.size(), 80u) << command << ": " << line;
  }
  const AdminRun version = admin(board, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ballotrix-admin (Ballotrix) " BALLOTRIX_VERSION "\n");
  EXPECT_EQ(admin(board, {"results", "--help"}).out,
            "Usage: ballotrix-admin results [DIR] [--color=WHEN] [--json]\n"
            "Show the standings.\n"
            "\n"
            "  --color=WHEN  colour and block glyphs: auto (on a terminal), always or never\n"
            "  --json        one JSON object instead of the table\n");
  EXPECT_EQ(admin(board, {"check", "-h"}).out,
            "Usage: ballotrix-admin check [DIR] [NODE.cfg...]\n"
            "Report what the door will find wrong in the board's files and node files.\n");

  // Status 2 means the command line itself was wrong, and status 1 that the command was understood
  // but could not do its work. So "results a b" gives 2 without a look at the folders, while
  // "check a b" gives 1: a is taken as the board directory and does not exist.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, help.out},
      {{"chek"}, 2, "ballotrix-admin: 'chek' is not a command. Did you mean 'check'?\n"
                    "Run 'ballotrix-admin --help' for the list.\n"},
      {{"res"}, 2, "ballotrix-admin: 'res' is not a command. Did you mean 'results'?\n"
                   "Run 'ballotrix-admin --help' for the list.\n"},
      {{"frobnicate"}, 2, "ballotrix-admin: 'frobnicate' is not a command.\nRun 'ballotrix-admin --help' for the list.\n"},
      {{"results", "--colour=always"}, 2, "ballotrix-admin results: unknown option '--colour=always'\n"
                                          "Usage: ballotrix-admin results [DIR] [--color=WHEN] [--json]\n"},
      {{"results", board.dir(), "--color=sometimes"}, 2,
       "ballotrix-admin results: --color takes auto, always or never, not 'sometimes'\n"},
      {{"results", "a", "b"}, 2,
       "ballotrix-admin results: too many arguments\nUsage: ballotrix-admin results [DIR] [--color=WHEN] [--json]\n"},
      {{"check", "a", "b"}, 1, "ballotrix-admin check: cannot use a as the board directory: No such file or directory\n"},
      {{"gallery"}, 2, "ballotrix-admin gallery: too few arguments\nUsage: ballotrix-admin gallery [DIR] OUT\n"},
      {{"prepare", "x.ans", "-o"}, 2, "ballotrix-admin prepare: '-o' needs a value (OUT)\n"
                                      "Usage: ballotrix-admin prepare ART... [-o OUT]\n"},
      {{"check", board.path("nowhere")}, 1, "ballotrix-admin check: cannot use " + board.path("nowhere") +
                                                " as the board directory: No such file or directory\n"},
  };
  // No arguments at all print the same text as --help, but on stderr and with status 2. "res"
  // begins both results and reset, and results is the one to be suggested.
  for (const auto& c : cases) {
    const AdminRun r = admin(board, c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
}

// The shared libraries a program loads when it starts, by name, from ldd: the loader,
// the kernel's vDSO and a sanitizer build's own runtime left out.
std::set<std::string> loaded_libraries(const char* binary) {
  const RunResult r = run_program({"ldd", binary}, kRun);
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> names;
  for (const std::string& line : lines_of(r.out)) {
    // The first word of a line from ldd is the name, before the arrow and the path; the tab in
    // front is skipped by the extraction.
    std::stringstream words(line);
    std::string name;
    words >> name;
    // The loader is listed with its full path, so its name is searched for anywhere in the word,
    // while the others must begin with theirs.
    if (name.empty() || name.starts_with("linux-vdso") || name.find("ld-linux") != std::string::npos ||
        name.starts_with("libasan") || name.starts_with("libubsan"))
      continue;
    names.insert(name);
  }
  return names;
}

// The door and every sysop command a board or the telnet service runs load curses (the
// door only) and the C and C++ runtime, nothing more: an image library's start-up code
// would meet the service's system-call filter, and a minimal install lacks it.
TEST(AdminCommandLine, ProgramsLoadOnlyCursesAndTheRuntime) {
  // ldd shows what is loaded at the start and not what a program opens later. That is why the
  // image library does not appear for the admin program, although its gallery command needs it.
  const std::set<std::string> runtime = {"libc.so.6", "libm.so.6", "libgcc_s.so.1", "libstdc++.so.6"};
  // The libraries of Debian's libncursesw6 and libtinfo6 (a sanitizer build keeps the
  // form library the curses module names, which a plain build drops unused).
  const std::set<std::string> curses = {"libncursesw.so.6", "libtinfo.so.6", "libformw.so.6", "libmenuw.so.6",
                                        "libpanelw.so.6"};
  EXPECT_EQ(loaded_libraries(BALLOTRIX_ADMIN_BINARY), runtime);
  // The admin program's set must match exactly. The door's may vary with the build, so curses must
  // be in it and each library must come from one of the two lists.
  const std::set<std::string> door = loaded_libraries(BALLOTRIX_BINARY);
  EXPECT_TRUE(door.count("libncursesw.so.6")) << ::testing::PrintToString(door);
  for (const std::string& library : door)
    EXPECT_TRUE(runtime.count(library) || curses.count(library)) << library << " in " << ::testing::PrintToString(door);
}

// Without libansilove, gallery says which Debian package to install and writes nothing;
// the other commands work as before. The library is hidden by an empty file mounted over
// it in a mount namespace of the test's own.
TEST(AdminCommandLine, GalleryWithoutLibansiloveNamesThePackage) {
  // ldconfig lists the library as a name, an arrow and a path; sed keeps the path and readlink
  // follows it to the real file, over which the mount goes. If the library isn't installed,
  // nothing is printed.
  const RunResult found = run_program({"sh", "-c", "readlink -f \"$(ldconfig -p | sed -n 's/.*libansilove.so.1 .*=> //p' | head -n1)\""}, kRun);
  const std::string library = lines_of(found.out).empty() ? "" : lines_of(found.out).front();
  // The conditions are tried in order, so unshare runs only when there is a library and the user
  // is root. It is tried with a harmless command because a container may forbid new namespaces
  // even to root.
  if (library.empty() || ::geteuid() != 0 ||
      run_program({"unshare", "--mount", "true"}, kRun).status != 0)
    GTEST_SKIP() << "needs root, unshare(1) and libansilove1 installed, to hide the library in a mount namespace";
  Board board;
  make_clean(board);
  // The program runs as the mount namespace's shell's last command, stderr apart.
  const RunResult gallery = run_program(
      {"unshare", "--mount", "--propagation", "private", "sh", "-c",
       "mount --bind /dev/null \"$0\" && exec \"$1\" gallery \"$2\" \"$3\" 2>&1 >/dev/null", library,
       BALLOTRIX_ADMIN_BINARY, board.dir(), board.path("site")},
      kRun);
  // In the command, stderr is first sent to where stdout goes, and then stdout alone to /dev/null,
  // so gallery.out is just the error message. The private propagation keeps the mount from
  // spreading out of the namespace to the rest of the system.
  EXPECT_EQ(gallery.status, 1);
  EXPECT_TRUE(gallery.out.starts_with("ballotrix-admin gallery: the gallery's pictures need libansilove.so.1, which "
                                      "cannot be loaded ("))
      << gallery.out;
  // Only the two ends of the message are compared, since the reason in the brackets between them
  // is left open here.
  EXPECT_TRUE(gallery.out.ends_with("): install the Debian package libansilove1\n")) << gallery.out;
  EXPECT_FALSE(board.exists("site")) << "a gallery without pictures was written";
}

}  // namespace
}  // namespace bx::e2e
