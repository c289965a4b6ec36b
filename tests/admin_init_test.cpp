// The built `ballotrix-admin init` in scratch folders: the board it makes passes the
// board check and holds the demo's look with an empty contest; a folder that holds any
// file of a board, or a name the board cannot show, is refused with nothing written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kRun{30000};

struct AdminRun {
  int status = -1;
  std::string out, err;
};

// The admin program with its stderr kept apart from its stdout (in a file beside dir).
AdminRun admin(const std::string& scratch, const std::vector<std::string>& args) {
  const std::string err_path = scratch + "/admin.err";
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>'" + err_path + "'", BALLOTRIX_ADMIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run_program(argv, kRun);
  std::ifstream f(err_path, std::ios::binary);
  std::stringstream err;
  err << f.rdbuf();
  return AdminRun{r.status, r.out, err.str()};
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry of a folder with its bytes (links as "-> target").
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      char target[4096];
      const ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target);
      files[name] = n >= 0 ? "-> " + std::string(target, static_cast<std::size_t>(n)) : read(dir + "/" + name);
    }
    ::closedir(d);
  }
  return files;
}

const std::set<std::string> kTelnetFiles = {"plx.dev", "telnet.cfg", "TELNET.SYS", "telnet-utf8.cfg",
                                            "TELNET-UTF8.SYS"};

TEST(AdminInit, MakesABoardThatPassesTheCheckWithTheDemosLookAndAnEmptyContest) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string plx_cfg_line1;  // CP437
    bool telnet;
  } cases[] = {
      {"the demo's name", {}, "The Demo Board BBS", false},
      {"a name of the sysop's, typed in UTF-8", {"--name", "Caf\xC3\xA9 Nord BBS"}, "Caf\x82 Nord BBS", false},
      {"the telnet service's files", {"--telnet", "--name=Night Owl"}, "Night Owl", true},
  };
  const std::map<std::string, std::string> demo = contents(demo_dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board scratch;
    const std::string dir = scratch.beside("new board");
    std::vector<std::string> args = {"init", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const AdminRun made = admin(scratch.beside(""), args);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.err, "");

    const AdminRun checked = admin(scratch.beside(""), {"check", dir});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, dir + ": no problems (10 screens and 3 opening screens, 0 voters)\n");
    // The example node file names a drop file in a folder that is there, for the board to
    // write at each call.
    const AdminRun node = admin(scratch.beside(""), {"check", dir, "node1.cfg"});
    EXPECT_EQ(node.status, 0) << node.out << node.err;
    EXPECT_TRUE(node.out.ends_with(": no problems (10 screens and 3 opening screens, 0 voters), 1 note\n")) << node.out;

    const auto files = contents(dir);
    for (const auto& [name, bytes] : demo) {
      if (name == "plx.cfg" || name == "plx.vot" || name == "voters.dat") continue;
      EXPECT_EQ(files.count(name) == 1 ? files.at(name) : "(missing)", bytes) << name;
    }
    EXPECT_EQ(files.at("plx.vot"), "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    EXPECT_EQ(files.at("voters.dat"), "");
    // The demo's plx.cfg with the board's own name on line 1.
    const std::string demo_cfg = demo.at("plx.cfg");
    EXPECT_EQ(files.at("plx.cfg"), c.plx_cfg_line1 + demo_cfg.substr(demo_cfg.find("\r\n")));
    EXPECT_EQ(files.at("node1.cfg"), c.plx_cfg_line1 + "\r\n\r\n\r\nDOOR.SYS\r\nNO\r\n10\r\n");
    for (const std::string& name : kTelnetFiles) EXPECT_EQ(files.count(name), c.telnet ? 1u : 0u) << name;
    if (c.telnet) {
      EXPECT_EQ(files.at("plx.dev"), "stdio telnet address\r\nstdio telnet utf8 address\r\n");
      EXPECT_EQ(files.at("telnet.cfg"), c.plx_cfg_line1 + "\r\n\r\n\r\nTELNET.SYS\r\nNO\r\n10\r\n");
      EXPECT_EQ(files.at("telnet-utf8.cfg"), c.plx_cfg_line1 + "\r\n\r\n\r\nTELNET-UTF8.SYS\r\nNO\r\n10\r\n");
      EXPECT_EQ(files.at("TELNET.SYS").substr(0, 7), "COM1:\r\n");
      EXPECT_EQ(files.at("TELNET-UTF8.SYS").substr(0, 7), "COM2:\r\n");
    }
  }
}

// Whatever the folder holds of a board stays as it was, byte for byte: a whole board, a
// half-made one without plx.cfg, a dangling link where a file would go. --if-missing
// passes quietly over a folder that holds plx.cfg, and only that.
TEST(AdminInit, AFolderHoldingAnyFileOfABoardIsLeftAsItWas) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // "-> x" makes a link to x
    std::vector<std::string> options;
    int status;
    std::string err;  // after "ballotrix-admin init: DIR"
  } cases[] = {
      {"a whole board", {{"plx.cfg", "Mine\r\n"}, {"plx.lst", "a.ans\r\n"}, {"voters.dat", "Ann\r\n"}}, {}, 1,
       " already holds a board (plx.cfg is there); nothing written: give a new or empty folder\n"},
      {"a board being made by hand", {{"plx.lst", "a.ans\r\n"}, {"castle.ans", "mine"}}, {}, 1,
       " already holds a board (castle.ans is there); nothing written: give a new or empty folder\n"},
      {"a dangling link", {{"voters.dat", "-> /nonexistent/voters.dat"}}, {}, 1,
       " already holds a board (voters.dat is there); nothing written: give a new or empty folder\n"},
      {"--if-missing, a board", {{"plx.cfg", "Mine\r\n"}, {"plx.vot", "7\r\n"}}, {"--if-missing"}, 0, ""},
      {"--if-missing, a board without plx.cfg", {{"plx.vot", "7\r\n"}}, {"--if-missing"}, 1,
       " already holds a board (plx.vot is there); nothing written: give a new or empty folder\n"},
      {"a record of an init that names other files", {{"plx.ini", "init\r\n../plx.vot\r\nend\r\n"}}, {}, 1,
       "/plx.ini is not the record of an init: remove it, then run init again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board scratch;
    const std::string dir = scratch.beside("made");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    for (const auto& [name, bytes] : c.files) {
      if (bytes.starts_with("-> ")) ASSERT_EQ(::symlink(bytes.substr(3).c_str(), (dir + "/" + name).c_str()), 0);
      else write(dir + "/" + name, bytes);
    }
    std::vector<std::string> args = {"init", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const AdminRun r = admin(scratch.beside(""), args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err.empty() ? "" : "ballotrix-admin init: " + dir + c.err);
    // Not even the board's lock is left: a refused init writes nothing.
    EXPECT_EQ(contents(dir), c.files);
  }
}

// A folder named in UTF-8 is printed as the system's bytes by every command that names
// it (not as CP437, which would print "Caf\u251c\u2310"); a control byte in it is shown as
// \xNN and never reaches the terminal.
TEST(AdminInit, FoldersNamedInUtf8ArePrintedAsTheyAre) {
  for (const std::string name : {"Caf\xC3\xA9 Nord", "Night\x1b[2J"}) {
    SCOPED_TRACE(name);
    Board scratch;
    const std::string dir = scratch.beside(name);
    const std::string printed = scratch.beside(name == "Caf\xC3\xA9 Nord" ? name : "Night\\x1B[2J");
    const AdminRun made = admin(scratch.beside(""), {"init", dir});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find(" in " + printed + "/: "), std::string::npos) << made.out;
    const AdminRun checked = admin(scratch.beside(""), {"check", dir});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_TRUE(checked.out.starts_with(printed + ": no problems")) << checked.out;
    const AdminRun again = admin(scratch.beside(""), {"init", dir});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "ballotrix-admin init: " + printed +
                             " already holds a board (plx.cfg is there); nothing written: give a new or empty folder\n");
    EXPECT_EQ(again.err.find('\x1b'), std::string::npos);
  }
}

// A name the opening screen cannot show is refused before any folder is made; so is a
// folder that cannot be made.
TEST(AdminInit, ANameTheBoardCannotShowOrAFolderThatCannotBeMadeIsRefusedAndMissingFoldersAreMade) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "init"; DIR is the scratch's "board"
    int status;
    std::string err;
  } cases[] = {
      {"a control character", {"--name", "Night\tOwl"}, 2,
       "the board name holds a control character or one that CP437 has no letter for"},
      {"no CP437 letter", {"--name", "Snow \xE2\x98\x83 BBS"}, 2,
       "the board name holds a control character or one that CP437 has no letter for"},
      {"not UTF-8", {"--name", "Caf\xE9"}, 2, "the board name is not UTF-8 text"},
      {"blanks only", {"--name", "   "}, 2, "the board name is empty"},
      {"longer than the opening screen shows", {"--name", std::string(57, 'N')}, 2,
       "the board name has 57 characters; the opening screen shows 56"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board scratch;
    const std::string dir = scratch.beside("made");
    std::vector<std::string> args = {"init", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const AdminRun r = admin(scratch.beside(""), args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "ballotrix-admin init: " + c.err + "\n");
    struct stat st {};
    EXPECT_NE(::stat(dir.c_str(), &st), 0) << "the folder was made";
  }
  Board scratch;
  // The folders it goes in are made too; one that cannot be is named.
  const AdminRun nested = admin(scratch.beside(""), {"init", scratch.beside("new/folders/board")});
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_EQ(admin(scratch.beside(""), {"check", scratch.beside("new/folders/board")}).status, 0);
  write(scratch.beside("a file"), "x");
  const AdminRun under_file = admin(scratch.beside(""), {"init", scratch.beside("a file/board")});
  EXPECT_EQ(under_file.status, 1);
  EXPECT_EQ(under_file.err, "ballotrix-admin init: cannot make the folder " + scratch.beside("a file/board") +
                                ": Not a directory (each folder on the way must be one this user may write in)\n");
  const AdminRun file = admin(scratch.beside(""), {"init", scratch.beside("a file")});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "ballotrix-admin init: " + scratch.beside("a file") +
                          " is not a folder; give a new or empty folder\n");
}

// The telnet service runs init at every call: two calls at the same moment make the board
// once and both go on (each waits for the board's lock, then finds plx.cfg or writes it).
TEST(AdminInit, TwoAtOnceWithIfMissingMakeTheBoardOnceAndBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    Board scratch;
    const std::string dir = scratch.beside("made");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string cmd = "exec 2>&1; \"$0\" init --if-missing --telnet \"$1\" & \"$0\" init --if-missing --telnet \"$1\"; "
                            "first=$?; wait $!; echo $first $?";
    const RunResult r = run_program({"sh", "-c", cmd, BALLOTRIX_ADMIN_BINARY, dir}, kRun);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "0 0\n") << r.out;
    // The report of the new board is on stderr, once.
    ASSERT_NE(r.out.find("made the board"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("made the board"), r.out.rfind("made the board")) << r.out;
    EXPECT_EQ(admin(scratch.beside(""), {"check", dir}).status, 0);
  }
}

}  // namespace
}  // namespace bx::e2e
