// Whole sessions of the booth on fake devices: scripted keys, exact bytes to the caller,
// the console cells and the board's files.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "booth/booth.h"
#include "dialogue/exits.h"
#include "dialogue/line_editor.h"
#include "ground/errors.h"
#include "supervision/status_line.h"
#include "support/expected_bytes.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;
using test::ScratchDir;

// The tally before and after a vote for screen 3 (9 becomes 10; blanks, text and a
// five-digit count as they come back).
const char* kTally = "0\r\n1\r\n9\r\n  5 \r\nabc\r\n12345\r\n7\r\n0\r\n0\r\n0\r\nignored\r\n";
const std::vector<std::string> kFields = {"0   ", "1   ", "9   ", "  5 ", "abc ",
                                          "12345", "7   ", "0   ", "0   ", "0   "};
const char* kTallyAfterVoteFor3 = "0\r\n1\r\n10\r\n5\r\n0\r\n12345\r\n7\r\n0\r\n0\r\n0\r\n";
const char* kOtherVoter = "Someone Else\r\n";

std::string art(int k) {
  return "\x1b[2J\x1b[3;5H\x1b[1;31mArt " + std::to_string(k) + "\r\nline two\x1a SAUCE00 never shown";
}

// A board directory with every file the booth reads.
struct Board {
  ScratchDir dir;
  Board() {
    dir.write("plx1.dat", "Welcome\r\nto the booth\r\n");
    dir.write("plx2.dat", "\x1b[2J\x1b[0;34mMENU\r\n");
    dir.write("plx3.dat", "Second screen\r\n");
    std::string lst;
    for (int k = 1; k <= 10; ++k) lst += "art" + std::to_string(k) + ".ans\r\n";
    for (int k = 1; k <= 10; ++k) lst += "Screen " + std::to_string(k) + " description\r\n";
    dir.write("plx.lst", lst + "line 21 is ignored\r\n");
    for (int k = 1; k <= 10; ++k) dir.write("art" + std::to_string(k) + ".ans", art(k));
    dir.write("plx.vot", kTally);
    dir.write("voters.dat", kOtherVoter);
  }
};

struct Paused {};  // thrown by the waiter: the script is used up and the door waits

enum class Outcome { kEnded, kWaiting, kFailed };

// One session of the booth, local or remote, on a Board.
struct Booth {
  Rig rig;
  bool remote;
  int error = 0;

  explicit Booth(bool remote_session, const std::string& user = "Jane Caller") : remote(remote_session) {
    Session& s = rig.s;
    s.learn_call().bbs_name = "Test Board";
    s.learn_call().highest_screen = 10;
    if (remote) {
      rig.make_remote();
      s.learn_call().command_line = "DOOR1.CFG";
      s.learn_call().user_name = user;
      s.learn_call().speed_text = "2400";
      s.learn_call().drop_kind = DropKind::kFirst;
      s.learn_call().drop_lines[5] = "COLOR";
      s.learn_call().drop_ansi = true;
    } else {
      s.learn_call().local = true;
      s.learn_call().command_line = "LOCAL";
      s.learn_call().user_name = "SysOp";
      s.learn_call().speed_text = "Local";
    }
    // With every key scripted the door never waits, so a wait means the script is used up.
    rig.waiter.on_wait = [](long) { throw Paused{}; };
  }
  void keys(const std::string& k) {
    if (remote) rig.line.incoming += k;
    else rig.type_local(k);
  }
  Outcome run() {
    try {
      rig.ends([this] { run_booth(rig.s); });
      return Outcome::kEnded;
    } catch (const Paused&) {
      return Outcome::kWaiting;
    } catch (const DoorError& e) {
      error = e.number;
      return Outcome::kFailed;
    }
  }
};

// What the shared operations send, taken from a twin remote session so that these tests
// assert the booth's own bytes exactly whatever those operations send.
std::string status_bytes() {
  Rig r;
  r.make_remote();
  status_line_redraw(r.s);
  return r.take_sent();
}
std::string prompt_bytes() {
  Rig r;
  r.make_remote();
  r.line.incoming = "\r";
  continue_prompt(r.s);
  return r.take_sent();
}
std::string door_exit_bytes() {
  Rig r;
  r.make_remote();
  r.ends([&] { door_exit(r.s); });
  return r.take_sent();
}

using e2e::answer_field;
using e2e::blank_answer_field;
using e2e::placed;
using e2e::vote_check;
using e2e::vote_question;

// The fixture's descriptions, as the menu shows them (40 characters).
std::vector<std::string> descriptions() {
  std::vector<std::string> out;
  for (int k = 1; k <= 10; ++k) {
    std::string desc = "Screen " + std::to_string(k) + " description";
    desc.resize(40, ' ');
    out.push_back(desc);
  }
  return out;
}

std::string row_of(int k, const std::string& field) {
  return e2e::menu_row(k, descriptions()[static_cast<std::size_t>(k - 1)], field);
}

std::string opening_bytes() {
  // The clear's status-line redraw, then the one after plx1.dat's local display.
  return "\f\r\n" + status_bytes() + status_bytes() + "Welcome\r" + "to the booth\r" + E("[23;01H") + prompt_bytes() +
         status_bytes() + "Second screen\r" + E("[07;25H") + E("[1;33;40m") + "Test Board" + "\r\n" +
         E("[23;01H") + prompt_bytes();
}

std::string menu_bytes(const std::vector<std::string>& fields) {
  return e2e::menu_top(status_bytes() + "\x1b[2J\x1b[0;34mMENU\r", descriptions(), fields);
}

// A message of the vote, its continue prompt and the Enter that answers it.
std::string told(const std::string& message) { return e2e::vote_told(message) + "\r\n"; }

// The menu answer, echoed, then the answer field blanked.
std::string answered(const std::string& answer) { return answer + "\r\n" + blank_answer_field(); }

const std::string kAlreadyVoted = "  You have already voted for a ANSI screen!  ";
const std::string kThanks = "  Thank you for Voting!" + std::string(33, ' ');

const std::string kEntryLine = "Jane Caller entered door at 14:05:09 on 12-21-1994\r\n";

TEST(BoothSession, EntryLogLineLocalAndRemote) {
  for (bool remote : {false, true}) {
    Board board;
    board.dir.write("plx.log", "an older line\r\n");
    Booth booth(remote);
    booth.keys("\r\rQ\r");
    ASSERT_EQ(booth.run(), Outcome::kEnded) << remote;
    const std::string who = remote ? "Jane Caller" : "SysOp";
    EXPECT_EQ(board.dir.read("plx.log"), "an older line\r\n" + who + " entered door at 14:05:09 on 12-21-1994\r\n");
    if (!remote) {
      EXPECT_EQ(booth.rig.line.sent, "");
      EXPECT_TRUE(booth.rig.line.events.empty());
    }
  }
}

TEST(BoothSession, RemoteRoadFromOpeningToQuit) {
  Board board;
  Booth booth(true);
  booth.keys("\r\rq\r");
  ASSERT_EQ(booth.run(), Outcome::kEnded);
  EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(kFields) + answered("q") + "\f\r\n" + status_bytes() +
                                     status_bytes() + "Welcome\r" + "to the booth\r" + E("[23;01H") + door_exit_bytes());
  EXPECT_EQ(board.dir.read("plx.log"), kEntryLine);
}

TEST(BoothSession, ViewingAScreen) {
  Board board;
  Booth booth(true);
  booth.keys("\r\r3\r\r");
  ASSERT_EQ(booth.run(), Outcome::kWaiting);
  // Each line with byte 13 alone, nothing after byte 26; then the menu again.
  EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(kFields) + answered("3") + status_bytes() +
                                     "\x1b[2J\x1b[3;5H\x1b[1;31mArt 3\r" + "line two\r" + E("[23;01H") +
                                     prompt_bytes() + menu_bytes(kFields));
  EXPECT_TRUE(booth.rig.shell.commands.empty()) << "no shell draws the art";
}

// Prepared iCE art keeps blinking off while the caller looks at it, up to the continue
// prompt and its Enter; the menu that follows switches it on first.
TEST(BoothSession, ViewingPreparedIceArtKeepsBlinkingOffUntilTheMenu) {
  Board board;
  board.dir.write("art3.ans", "\x1b[?33h\x1b[?35h\x1b[2J\x1b[5;44mArt 3\n\r\x1b[?33l");
  Booth booth(true);
  booth.keys("\r\r3\r\r");
  ASSERT_EQ(booth.run(), Outcome::kWaiting);
  std::string menu = menu_bytes(kFields);
  menu.insert(status_bytes().size(), E("[?35l"));
  EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(kFields) + answered("3") + status_bytes() +
                                     "\x1b[?33h\x1b[?35h\x1b[2J\x1b[5;44mArt 3\n\r\x1b[?33l\r" + E("[23;01H") +
                                     prompt_bytes() + menu);
}

TEST(BoothSession, ViewingLocallyDrawsTheArtAndSendsNothing) {
  Board board;
  Booth booth(false);
  booth.keys("\r\r7\r");
  ASSERT_EQ(booth.run(), Outcome::kWaiting);  // at the continue prompt under the art
  const auto& con = booth.rig.console;
  EXPECT_EQ(con.row_text(3).substr(0, 12), "    Art 7   ");
  EXPECT_EQ(con.cell(3, 5).attr, 0x0C) << "bright red on black";
  EXPECT_EQ(con.row_text(4).substr(0, 9), "line two ");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(con.row_text(r).find("SAUCE"), std::string::npos);
  EXPECT_EQ(con.row_text(23).substr(0, 28), "Press [ENTER] to continue...");
  EXPECT_EQ(booth.rig.line.sent, "");
}

// Where each text lands on the sysop's console and in which colour: a placed line one
// row below its position literal from column 1, the answer field at row 19, column 46.
TEST(BoothSession, LocalLayoutOfTheMenuAndTheVote) {
  struct Text {
    int row, col;
    std::string text;
    int attr;  // -1: any colour
  };
  const std::string prompt = "  Enter your selection <<R/Q/V/1-10>> -->> ";
  const std::string pause = "Press [ENTER] to continue...";
  struct Case {
    const char* what;
    const char* registry;
    std::string keys;
    std::vector<Text> texts;
    int cursor_row, cursor_col;  // 0: anywhere
  } cases[] = {
      {"the menu",
       kOtherVoter,
       "\r\r",
       {{6, 1, "            ANSI Screen Description                  VOTES", 0x0B},
        {7, 1, row_of(1, kFields[0]), 0x0F},
        {11, 1, row_of(5, kFields[4]), 0x0F},
        {16, 1, row_of(10, kFields[9]), 0x0F},
        {19, 1, prompt, 0x0E},
        {20, 1, "  Redraw/Quit/Vote/View 1 to 10", 0x0C}},
       19,
       46},
      {"an answer being typed", kOtherVoter, "\r\r12", {{19, 44, "  12 ", -1}}, 19, 48},
      {"an answer out of range, blanked", kOtherVoter, "\r\r11\r", {{19, 1, prompt, 0x0E}, {19, 44, std::string(11, ' '), -1}}, 19,
       46},
      {"the question",
       kOtherVoter,
       "\r\rV\r",
       {{19, 1, "  Which screen was your favorite --------    ", 0x0E}, {20, 1, std::string(45, ' '), 0x0C}},
       19,
       46},
      {"a refused vote answer is blanked before the next is typed: 2, not 21",
       kOtherVoter,
       "\r\rV\r11\r2",
       {{19, 1, "  Which screen was your favorite --------    2     ", -1}},
       19,
       47},
      {"a refused vote answer is blanked where its echo wrapped",
       kOtherVoter,
       "\r\rV\r" + std::string(40, '9') + "\r",
       {{19, 46, std::string(35, ' '), -1}, {20, 1, std::string(80, ' '), -1}},
       19,
       46},
      {"the thanks cover the answer",
       kOtherVoter,
       "\r\rV\r7\r",
       {{19, 1, "  Thank you for Voting!" + std::string(33, ' '), 0x0E}, {20, 1, pause, -1}},
       20,
       29},
      {"already voted",
       "SysOp\r\n",
       "\r\rV\r",
       {{19, 1, "  You have already voted for a ANSI screen!  ", 0x0E}, {20, 1, pause, -1}},
       20,
       29},
  };
  for (const auto& c : cases) {
    Board board;
    board.dir.write("voters.dat", c.registry);
    Booth booth(false);
    booth.keys(c.keys);
    ASSERT_EQ(booth.run(), Outcome::kWaiting) << c.what;
    const auto& con = booth.rig.console;
    for (const auto& x : c.texts) {
      EXPECT_EQ(con.row_text(x.row).substr(x.col - 1, x.text.size()), x.text) << c.what << ", row " << x.row;
      for (int col = x.col; x.attr >= 0 && col < x.col + static_cast<int>(x.text.size()); ++col)
        ASSERT_EQ(con.cell(x.row, col).attr, x.attr) << c.what << ", row " << x.row << ", column " << col;
    }
    if (c.cursor_row) {
      EXPECT_EQ(con.cursor_row(), c.cursor_row) << c.what;
      EXPECT_EQ(con.cursor_col(), c.cursor_col) << c.what;
    }
  }
}

// The answers the menu takes and those it refuses (blanking the field a second time when
// the value is out of range) or ignores.
TEST(BoothSession, MenuAnswers) {
  struct Case {
    const char* answer;
    double highest;
    std::string then;  // bytes after the echoed answer and the first blanking
  } cases[] = {
      {"0", 10, ""},
      {"", 10, ""},
      {"01", 10, ""},
      {" R", 10, ""},
      {"2.5", 10, ""},
      {"11", 10, blank_answer_field()},
      {"-1", 10, blank_answer_field()},
      {"6", 5, blank_answer_field()},
      {"12", 12, ""},
      // A redraw: the menu again, up to its answer field.
      {"r", 10, menu_bytes(kFields).substr(0, menu_bytes(kFields).size() - answer_field().size())},
  };
  for (const auto& c : cases) {
    Board board;
    Booth booth(true);
    booth.rig.s.learn_call().highest_screen = c.highest;
    booth.keys(std::string("\r\r") + c.answer + "\r");
    ASSERT_EQ(booth.run(), Outcome::kWaiting) << c.answer;
    EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(kFields) + answered(c.answer) + c.then + answer_field())
        << '"' << c.answer << '"';
  }
}

// A menu answer longer than the field is blanked where its echo went, on both sides, as
// a refused vote answer is, so nothing of it stays under the next prompt ("123456789012"
// left "9012"); one of up to eight characters gets the field's eight blanks and a line
// end, as before. No blank goes past row 22 (an echo that far has scrolled the menu
// already). Refused answers are blanked twice.
TEST(BoothSession, MenuAnswerIsBlankedWhereItsEchoWent) {
  const std::string prompt = "  Enter your selection <<R/Q/V/1-10>> -->> ";
  const std::string hint = "  Redraw/Quit/Vote/View 1 to 10";
  const std::string field8 = blank_answer_field();
  auto blanks = [](std::size_t n) { return answer_field() + std::string(n, ' '); };
  struct Case {
    const char* what;
    std::string typed;  // the answer's keys before its Enter
    std::string then;   // the caller's bytes after the echo and its line end
    int on_row_20;      // cells of the echo that wrapped onto row 20; -1: the menu scrolled
  } cases[] = {
      {"eight characters, refused", "12345678", field8 + field8, 0},
      {"twelve characters, refused", "123456789012", blanks(12) + blanks(12), 0},
      {"twelve typed, five erased, refused", "123456789012\x7f\x7f\x7f\x7f\x7f", field8 + field8, 0},
      {"forty, wrapped onto row 20, ignored", std::string(40, 'x'), blanks(40), 5},
      {"to the last cell but one of row 22, ignored", std::string(274, 'x'), blanks(274), 80},
      {"past the end of row 22, refused", std::string(280, '9'), blanks(35 + 3 * 80) + blanks(35 + 3 * 80), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    Booth booth(true);
    booth.keys("\r\r" + c.typed + "\r");
    ASSERT_EQ(booth.run(), Outcome::kWaiting);
    std::string echo = c.typed;
    for (std::size_t at; (at = echo.find('\x7f')) != std::string::npos;) echo.replace(at, 1, "\b \b");
    EXPECT_EQ(booth.rig.line.sent,
              opening_bytes() + menu_bytes(kFields) + echo + "\r\n" + c.then + answer_field());
    if (c.on_row_20 < 0) continue;
    // The echo wrote over the hint; the blanks take the echo away from where it went.
    const auto& con = booth.rig.console;
    const auto covered = static_cast<std::size_t>(c.on_row_20);
    std::string row20 = hint + std::string(80 - hint.size(), ' ');
    row20.replace(0, covered, std::string(covered, ' '));
    EXPECT_EQ(con.row_text(19), prompt + std::string(80 - prompt.size(), ' '));
    EXPECT_EQ(con.row_text(20), row20);
    EXPECT_EQ(con.row_text(21), std::string(80, ' '));
    EXPECT_EQ(con.row_text(22), std::string(80, ' '));
    EXPECT_EQ(con.cursor_row(), 19);
    EXPECT_EQ(con.cursor_col(), 46);
  }
}

// Watches the board directory for the door's writes and removals, in the order they
// happen.
struct FileWrites {
  int fd = inotify_init1(IN_NONBLOCK);
  FileWrites() { inotify_add_watch(fd, ".", IN_MODIFY | IN_MOVED_TO | IN_DELETE); }
  ~FileWrites() { ::close(fd); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        std::string name = ev->len ? ev->name : "";
        if (!name.empty() && name.find(".new.") == std::string::npos && (out.empty() || out.back() != name))
          out.push_back(name);
        p += sizeof(inotify_event) + ev->len;
      }
    return out;
  }
};

TEST(BoothSession, VoteThenVoteAgainRemote) {
  Board board;
  FileWrites writes;
  Booth booth(true);
  booth.keys("\r\rV\r3\r\rv\r\r");
  ASSERT_EQ(booth.run(), Outcome::kWaiting);
  std::vector<std::string> after = kFields;
  after[2] = "10  ";
  after[3] = "5   ";
  after[4] = "0   ";
  EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(kFields) + answered("V") + vote_check() + vote_question() +
                                     "3\r\n" + told(kThanks) + menu_bytes(after) + answered("v") + vote_check() +
                                     told(kAlreadyVoted) + menu_bytes(after));
  EXPECT_EQ(board.dir.read("plx.vot"), kTallyAfterVoteFor3);
  EXPECT_EQ(board.dir.read("voters.dat"), std::string(kOtherVoter) + "Jane Caller\r\n");
  EXPECT_EQ(board.dir.read("plx.log"), kEntryLine + "Jane Caller voted for screen #3\r\n");
  // The vote is one commit, its slot in the vote record in plx.lck (made by this first
  // vote; the registry's note there starts a generation, as this board had none); then
  // the registry, the note following the append, the tally; then the log line.
  EXPECT_EQ(writes.names(), (std::vector<std::string>{"plx.log", "plx.lck", "voters.dat", "plx.lck", "plx.vot",
                                                      "plx.log"}));
}

TEST(BoothSession, LocalVoteShowsTheNewCount) {
  Board board;
  Booth booth(false);
  booth.keys("\r\rV\r5\r\r");
  ASSERT_EQ(booth.run(), Outcome::kWaiting);
  EXPECT_EQ(booth.rig.console.row_text(11).substr(0, 60), row_of(5, "1   ") + " ");
  EXPECT_EQ(booth.rig.console.cell(11, 1).attr, 0x0F);
  EXPECT_EQ(board.dir.read("voters.dat"), std::string(kOtherVoter) + "SysOp\r\n");
  EXPECT_EQ(board.dir.read("plx.log"),
            "SysOp entered door at 14:05:09 on 12-21-1994\r\nSysOp voted for screen #5\r\n");
  EXPECT_EQ(booth.rig.line.sent, "");
}

// The registry is matched exactly: case and blanks count.
TEST(BoothSession, RegistryCheck) {
  struct Case {
    const char* registry;
    bool already;
  } cases[] = {
      {"Jane Caller\r\n", true},
      {"Someone\r\nJane Caller", true},
      {"JANE CALLER\r\n", false},
      {"Jane Caller \r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Board board;
    board.dir.write("voters.dat", c.registry);
    Booth booth(true);
    booth.keys(c.already ? "\r\rV\r\r" : "\r\rV\r1\r\r");
    ASSERT_EQ(booth.run(), Outcome::kWaiting) << c.registry;
    const std::string sent = booth.rig.line.sent;
    const std::string start = opening_bytes() + menu_bytes(kFields) + answered("V") + vote_check();
    ASSERT_EQ(sent.substr(0, start.size()), start) << c.registry;
    if (c.already) {
      EXPECT_EQ(sent.substr(start.size()), told(kAlreadyVoted) + menu_bytes(kFields));
      EXPECT_EQ(board.dir.read("plx.vot"), kTally);
      EXPECT_EQ(board.dir.read("voters.dat"), c.registry);
      EXPECT_EQ(board.dir.read("plx.log"), kEntryLine);
    } else {
      EXPECT_EQ(sent.substr(start.size(), vote_question().size()), vote_question());
      EXPECT_EQ(board.dir.read("voters.dat"), std::string(c.registry) + "Jane Caller\r\n");
      EXPECT_EQ(board.dir.read("plx.vot").substr(0, 3), "1\r\n");
    }
  }
}

// The field of a refused answer blanked: the answer field, then as many blanks as the
// echo left there.
std::string blanked(std::size_t shown) { return shown == 0 ? "" : answer_field() + std::string(shown, ' '); }

// The question is asked again, without a message and with the refused answer blanked,
// until the value of the answer is a screen; the log keeps the answer as typed.
TEST(BoothSession, VoteAnswers) {
  struct Case {
    std::vector<std::string> refused;
    std::string accepted;
    int screen;
    std::string logged;
    std::string echoed = "";  // when it differs from the keys
  } cases[] = {
      {{"0", "11", "", "2.5", "-3"}, " 7", 7, " 7"},
      {{}, "03", 3, "03"},
      {{"x"}, "10", 10, "10"},
      // The caller's DEL erases as Backspace does, so it never reaches the answer.
      {{}, "5\x7f" "4", 4, "4", "5\b \b4"},
  };
  for (const auto& c : cases) {
    Board board;
    board.dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    Booth booth(true);
    std::string keys = "\r\rV\r", dialogue = vote_question();
    for (const auto& a : c.refused) {
      keys += a + "\r";
      dialogue += a + "\r\n" + blanked(a.size()) + vote_question();
    }
    keys += c.accepted + "\r\r";
    dialogue += (c.echoed.empty() ? c.accepted : c.echoed) + "\r\n" + told(kThanks);
    booth.keys(keys);
    ASSERT_EQ(booth.run(), Outcome::kWaiting) << c.accepted;
    std::vector<std::string> fields(10, "0   ");
    std::vector<std::string> after = fields;
    after[c.screen - 1] = "1   ";
    EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(fields) + answered("V") + vote_check() + dialogue +
                                       menu_bytes(after))
        << c.accepted;
    std::string tally;
    for (int k = 1; k <= 10; ++k) tally += (k == c.screen ? "1\r\n" : "0\r\n");
    EXPECT_EQ(board.dir.read("plx.vot"), tally);
    EXPECT_EQ(board.dir.read("plx.log"), kEntryLine + "Jane Caller voted for screen #" + c.logged + "\r\n");
  }
}

// What the blanking of a refused answer covers is what its echo left at the answer
// field, not the answer: the rest of a stacked line, less the erased characters, and
// no further than the end of row 22, so that the blank never scrolls the menu.
TEST(BoothSession, RefusedVoteAnswerBlanksWhatItsEchoLeft) {
  struct Case {
    const char* what;
    std::string keys;  // typed at the question, the last answer accepted
    std::string dialogue;  // the caller's bytes from the question to the thanks
  } cases[] = {
      {"stacked after a semicolon", "11;2\r", vote_question() + "11;2\r\n" + blanked(4) + vote_question() + "2\r\n"},
      {"erased down to 0", "123\x7f\x7f\x7f" "0\r2\r",
       vote_question() + "123\b \b\b \b\b \b0\r\n" + blanked(1) + vote_question() + "2\r\n"},
      {"past the end of row 22", std::string(300, '9') + "\r2\r",
       vote_question() + std::string(300, '9') + "\r\n" + blanked(35 + 3 * 80) + vote_question() + "2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    Booth booth(true);
    booth.keys("\r\rV\r" + c.keys + "\r");
    ASSERT_EQ(booth.run(), Outcome::kWaiting);
    std::vector<std::string> fields(10, "0   ");
    const std::string start = opening_bytes() + menu_bytes(fields) + answered("V") + vote_check();
    const std::string& sent = booth.rig.line.sent;
    ASSERT_EQ(sent.substr(0, start.size()), start);
    EXPECT_EQ(sent.substr(start.size(), c.dialogue.size()), c.dialogue);
    EXPECT_EQ(board.dir.read("plx.log"), kEntryLine + "Jane Caller voted for screen #2\r\n");
  }
}

void remove_file(const Board& b, const std::string& name) { ::unlink((b.dir.path() + "/" + name).c_str()); }

// Failures end the session with the door's error number and the place where it arose:
// screen k's own display is place k, quitting and the tally reload place 10, the
// shared steps around them place 0.
TEST(BoothSession, FatalErrors) {
  using Hook = std::function<void(Board&, const std::string& sent)>;
  auto short_lst = [](Board& b) {
    std::string lst;
    for (int i = 1; i <= 19; ++i) lst += "line\r\n";
    b.dir.write("plx.lst", lst);
  };
  auto line_error_after = [](std::string tail) -> Hook {
    return [tail](Board&, const std::string& sent) {
      if (sent.ends_with(tail)) throw DoorError{57, "line failed"};
    };
  };
  struct Case {
    const char* name;
    std::function<void(Board&)> spoil;
    const char* keys;
    Hook during;  // runs after every write to the caller
    int number;
    int location;
  } cases[] = {
      {"plx.lst with 19 lines", short_lst, "\r\r", nullptr, 62, 0},
      {"plx.vot with 9 lines", [](Board& b) { b.dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"); },
       "\r\r", nullptr, 62, 0},
      {"plx.vot missing", [](Board& b) { remove_file(b, "plx.vot"); }, "\r\r", nullptr, 53, 0},
      {"plx2.dat missing", [](Board& b) { remove_file(b, "plx2.dat"); }, "\r\r", nullptr, 53, 0},
      {"voters.dat missing", [](Board& b) { remove_file(b, "voters.dat"); }, "\r\rV\r", nullptr, 53, 0},
      {"screen 4's file missing", [](Board& b) { remove_file(b, "art4.ans"); }, "\r\r4\r", nullptr, 53, 4},
      {"screen 10's file missing", [](Board& b) { remove_file(b, "art10.ans"); }, "\r\r10\r", nullptr, 53, 10},
      {"screen 5's line fails", nullptr, "\r\r5\r", line_error_after("line two\r"), 57, 5},
      {"the pause after screen 5 fails", nullptr, "\r\r5\r", line_error_after("line two\r" + E("[23;01H")), 57, 0},
      {"plx1.dat gone at quitting", nullptr, "\r\rQ\r",
       [](Board& b, const std::string& sent) {
         if (sent.ends_with(answer_field() + "Q")) remove_file(b, "plx1.dat");
       },
       53, 10},
      {"plx.vot gone before the reload", nullptr, "\r\rV\r3\r\r",
       [](Board& b, const std::string& sent) {
         if (sent.ends_with(kThanks)) remove_file(b, "plx.vot");
       },
       53, 10},
  };
  for (const auto& c : cases) {
    Board board;
    if (c.spoil) c.spoil(board);
    Booth booth(true);
    if (c.during) booth.rig.line.on_write = [&] { c.during(board, booth.rig.line.sent); };
    booth.keys(c.keys);
    ASSERT_EQ(booth.run(), Outcome::kFailed) << c.name;
    EXPECT_EQ(booth.error, c.number) << c.name;
    EXPECT_EQ(booth.rig.s.location, c.location) << c.name;
  }
}

// A screen file that is missing fails before anything of it is shown.
TEST(BoothSession, MissingScreenShowsNothing) {
  Board board;
  remove_file(board, "art4.ans");
  Booth booth(true);
  booth.keys("\r\r4\r");
  ASSERT_EQ(booth.run(), Outcome::kFailed);
  EXPECT_EQ(booth.rig.line.sent, opening_bytes() + menu_bytes(kFields) + answered("4"));
}

}  // namespace
}  // namespace bx
