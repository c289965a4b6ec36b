#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialogue/checkpoint.h"
#include "dialogue/dual_output.h"
#include "dialogue/line_editor.h"
#include "platform/serial_linux.h"
#include "startup/startup.h"
#include "supervision/sysop.h"
#include "supervision/time_budget.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;

Key f7() { return test::function_key(7); }
Key f8() { return test::function_key(8); }
Key esc() { return Key{"\x1b", 0, 0}; }

std::string red() { return E("[1;31;40m"); }
std::string blue() { return E("[1;34;40m"); }
std::string erase() { return "\b \b"; }

// What the caller receives when a chat opens and when it closes between two outputs.
std::string opening() { return "\r\n\r\n" + E("[1;32;40m") + "Sysop CHAT active...\r\n\r\n"; }
std::string closing() {
  return "\r\n" + E("[1;32;40m") + "Sysop CHAT Deactivated.  Press <ENTER> to continue...\r\n" +
         E("[1;33;40m") + "Press 'R' to redraw screen...\r\n" + "\r\n\r\n" + "\r\n";
}

// Every character echoed to the caller after its colour sequence.
std::string echo(const std::string& colour, const std::string& text) {
  std::string out;
  for (char c : text) out += colour + c;
  return out;
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

// Words of seven letters, n characters in all, the last one a space: whatever follows
// starts a new word in column n + 1.
std::string filler(std::size_t n) { return repeat("abcdefg ", 10).substr(0, n - 1) + " "; }

void remote_rig(Rig& r) {
  r.make_remote();
  r.s.learn_call().bbs_name = "Test BBS";
  r.s.learn_call().user_name = "Joe Caller";
  arm_sysop_keys(r.s);
}

// The chat opened at a check point with the caller's bytes already waiting and the
// sysop's keys typed, then closed with F8. The opening leaves the chat on console row 6.
TEST(SysopChat, EchoBackspaceAndWrap) {
  const std::string word = "ABCDEFGHIJKLMN";
  // The caller's word reaches column 72 holding n characters.
  auto crossing = [&](std::size_t n) { return filler(72 - n) + word.substr(0, n + 2); };
  struct Case {
    const char* name;
    std::string caller;
    std::vector<Key> keys;
    std::string body;               // between the opening and the closing
    std::vector<std::string> rows;  // console rows from row 6 on
    std::uint8_t attr;              // of the first cell in row 6
  } cases[] = {
      {"a word of 11 at column 72 is carried to the next row", crossing(11), {},
       echo(red(), filler(61) + word.substr(0, 11)) + repeat(erase(), 11) + "\r\n" + word.substr(0, 11) +
           echo(red(), word.substr(11, 2)),
       {padded(filler(61)), padded(word.substr(0, 13))}, 0x0C},
      {"a word of 12 at column 72 stays split", crossing(12), {},
       echo(red(), filler(60) + word.substr(0, 12)) + "\r\n" + echo(red(), word.substr(12, 2)),
       {padded(filler(60) + word.substr(0, 12)), padded(word.substr(12, 2))}, 0x0C},
      {"a space at column 72 only breaks the line", filler(71) + " z", {},
       echo(red(), filler(71) + " ") + "\r\n" + echo(red(), "z"), {padded(filler(71) + " "), padded("z")}, 0x0C},
      {"the sysop's word is carried the same way, in light blue", "",
       [&] {
         std::vector<Key> k;
         for (char c : crossing(5)) k.push_back(Key{std::string(1, c), 0, 0});
         return k;
       }(),
       echo(blue(), filler(67) + word.substr(0, 5)) + repeat(erase(), 5) + "\r\n" + word.substr(0, 5) +
           echo(blue(), word.substr(5, 2)),
       {padded(filler(67)), padded(word.substr(0, 7))}, 0x09},
      {"backspace erases on both sides and shortens the carried word", filler(64) + "abcdefg\bhij", {},
       echo(red(), filler(64) + "abcdefg") + erase() + echo(red(), "hi") + repeat(erase(), 8) + "\r\nabcdefhi" +
           echo(red(), "j"),
       {padded(filler(64)), padded("abcdefhij")}, 0x0C},
      {"the sysop's backspace erases on both sides", "",
       {Key{"a", 0, 0}, Key{"b", 0, 0}, Key{"\b", 0, 0}, Key{"c", 0, 0}},
       echo(blue(), "ab") + erase() + echo(blue(), "c"), {padded("ac")}, 0x09},
      {"backspace with an empty word still erases, even in column 1", "\bx", {}, erase() + echo(red(), "x"),
       {padded("x")}, 0x0C},
      {"backspace after a space still erases", "a \bb", {}, echo(red(), "a ") + erase() + echo(red(), "b"),
       {padded("ab")}, 0x0C},
      {"the caller's Esc is echoed and does not close", "\x1bq", {}, echo(red(), "\x1bq"), {padded("\x1bq")}, 0x0C},
      {"the caller's Enter gives 13 10 and a new row", "hi\rok", {}, echo(red(), "hi\r") + "\n" + echo(red(), "ok"),
       {padded("hi"), padded("ok")}, 0x0C},
      {"the caller's DEL erases as backspace does", "ab\x7f" "c", {}, echo(red(), "ab") + erase() + echo(red(), "c"),
       {padded("ac")}, 0x0C},
      {"the caller's CR LF and CR NUL are one Enter each, a lone LF is Enter too",
       std::string("a\r\nb\r\0c\nd", 9), {},
       echo(red(), "a\r") + "\n" + echo(red(), "b\r") + "\n" + echo(red(), "c\r") + "\n" + echo(red(), "d"),
       {padded("a"), padded("b"), padded("c"), padded("d")}, 0x0C},
      {"a key without a character is echoed as its two bytes", "",
       {Key{std::string("\0\x4b", 2), 0, 0}}, blue() + std::string("\0\x4b", 2),
       {padded(std::string("\0\x4b", 2))}, 0x09},
      {"the caller goes first", "x", {Key{"y", 0, 0}}, echo(red(), "x") + echo(blue(), "y"), {padded("xy")}, 0x0C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    remote_rig(r);
    r.line.incoming = c.caller;
    r.console.push_key(f7());
    for (const Key& k : c.keys) r.console.push_key(k);
    r.console.push_key(f8());
    EXPECT_FALSE(r.ends([&] { checkpoint(r.s); }));
    EXPECT_EQ(r.take_sent(), opening() + c.body + closing());
    for (std::size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(r.console.row_text(6 + static_cast<int>(i)), c.rows[i]) << "row " << 6 + i;
    EXPECT_EQ(r.console.cell(6, 1).attr, c.attr);
  }
}

// The opening on the sysop's console: the F8 hint is for the sysop alone, and the chat
// types in yellow with the cursor shown.
TEST(SysopChat, OpeningOnTheConsole) {
  Rig r;
  remote_rig(r);
  r.console.show_cursor(false);
  r.console.push_key(f7());
  bool hint_seen = false;
  r.waiter.on_wait = [&](long) {
    hint_seen = r.console.row_text(4) == padded("Sysop, press F8 to exit.") && r.console.cursor_visible() &&
                r.console.attr() == 0x0E && r.console.cell(4, 1).attr == 0x0F && r.console.cursor_row() == 6;
    r.console.push_key(esc());
  };
  checkpoint(r.s);
  EXPECT_TRUE(hint_seen);
  EXPECT_EQ(r.console.row_text(3), padded("Sysop CHAT active..."));
  EXPECT_EQ(r.take_sent(), opening() + closing());
}

// However long the chat lasts, the caller has the same time left afterwards; with the
// end time not put back, the closing's own outputs would expire the session.
TEST(SysopChat, TimeIsNotCharged) {
  Rig r;
  remote_rig(r);
  r.s.budget.end_time = now(r.s) + 600;
  const double before = minutes_left(r.s);
  r.console.push_key(f7());
  r.waiter.step_seconds = 60;
  r.waiter.on_wait = [&](long n) {
    if (n == 120) r.console.push_key(f8());
  };
  EXPECT_FALSE(r.ends([&] { checkpoint(r.s); }));
  EXPECT_EQ(r.waiter.waits, 120);
  EXPECT_EQ(minutes_left(r.s), before);
  EXPECT_EQ(minutes_left(r.s), 10);
  EXPECT_EQ(r.take_sent(), opening() + closing());
}

// A chat in the middle of an answer: the answer starts again empty (what was typed stays
// on the screens) and the caller has 240 seconds from the close to finish it.
TEST(SysopChat, InterruptsAnAnswer) {
  struct Case {
    const char* name;
    bool enter_after;
  } cases[] = {{"Enter after the chat gives an empty answer", true},
               {"no Enter times out 240 seconds after the close", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    remote_rig(r);
    r.s.budget.end_time = now(r.s) + 7200;
    r.line.incoming = "abc";
    enum { Typing, Chatting, Closed } phase = Typing;
    double opened = 0, closed = 0;
    r.waiter.on_wait = [&](long) {
      const double t = now(r.s);
      if (phase == Typing) {
        r.console.push_key(f7());
        phase = Chatting;
        opened = t + 1;
      } else if (phase == Chatting && t >= opened + 250) {
        // The chat outlasts the answer's own 300 seconds.
        r.console.push_key(f8());
        phase = Closed;
        closed = t + 1;  // the waiter moves the clock on after this hook
      } else if (phase == Closed && c.enter_after) {
        r.line.incoming = "\r";
      }
    };
    std::string answer = "unset";
    const bool ended = r.ends([&] { answer = line_editor(r.s); });
    ASSERT_EQ(phase, Closed);
    EXPECT_EQ(r.s.editor.deadline, closed + 240);
    const std::string chat = "abc" + opening() + closing();
    if (c.enter_after) {
      EXPECT_FALSE(ended);
      EXPECT_EQ(answer, "");
      EXPECT_EQ(r.take_sent(), chat + "\r\n");
    } else {
      EXPECT_TRUE(ended);
      EXPECT_EQ(now(r.s), closed + 241);
      EXPECT_EQ(r.take_sent(), chat + "No input in 5 minutes!  Closing the door.\r\n");
    }
    EXPECT_EQ(r.console.row_text(1).substr(0, 4), "abc ");
  }
}

// F7 pressed during a chat is held and opens a second chat once the first has closed.
TEST(SysopChat, SecondF7OpensAnotherChatAfterTheFirst) {
  Rig r;
  remote_rig(r);
  r.console.push_key(f7());
  r.waiter.on_wait = [&](long n) {
    if (n == 1) {
      r.console.push_key(f7());
      r.console.push_key(f8());
    } else if (n == 2) {
      r.line.incoming = "x";
      r.console.push_key(f8());
    }
  };
  EXPECT_FALSE(r.ends([&] { checkpoint(r.s); }));
  EXPECT_EQ(r.waiter.waits, 2);
  EXPECT_EQ(r.take_sent(), opening() + closing() + opening() + echo(red(), "x") + closing());
}

// Presses of F7 during a chat are remembered as one: three of them give one more chat.
TEST(SysopChat, SeveralF7DuringAChatOpenOneMore) {
  Rig r;
  remote_rig(r);
  r.console.push_key(f7());
  r.waiter.on_wait = [&](long n) {
    if (n == 1) {
      for (int i = 0; i < 3; ++i) r.console.push_key(f7());
      r.console.push_key(f8());
    } else {
      r.console.push_key(f8());
    }
  };
  EXPECT_FALSE(r.ends([&] { checkpoint(r.s); }));
  EXPECT_EQ(r.take_sent(), opening() + closing() + opening() + closing());
}

// A chat that opens in the middle of a dual output writes the text that was on its way
// at the end, in place of the last blank line.
TEST(SysopChat, TextOnItsWayIsWrittenAfterTheChat) {
  Rig r;
  remote_rig(r);
  r.console.push_key(f7());
  r.console.push_key(f8());
  say(r.s, "Menu line");
  std::string close_with_text = closing();
  close_with_text.replace(close_with_text.size() - 2, 2, "Menu line\r\n");
  EXPECT_EQ(r.take_sent(), opening() + close_with_text + "\r\n");
}

// The caller's line on a real pty, whose key comes in just after a pass of the chat found
// none and while it looks at the carrier: the key is left where the wait's poll() sees it,
// so the chat serves it at once instead of after the next key of either side.
class KeyDuringTheCarrierCheck : public LinuxSerialLine {
 public:
  explicit KeyDuringTheCarrierCheck(int master) : master_(master) {}
  bool armed = false;
  int bytes_waiting() override {
    const int n = LinuxSerialLine::bytes_waiting();
    found_none_ = n == 0;
    return n;
  }
  int read_modem_status(int address) override {
    if (armed && found_none_ && unsent() == 0) {
      armed = false;
      EXPECT_EQ(::write(master_, "x", 1), 1);
      pollfd p{input_fd(), POLLIN, 0};  // the pty hands the byte over in its own time
      EXPECT_EQ(::poll(&p, 1, 10'000), 1) << "the key did not reach the door's side";
    }
    return LinuxSerialLine::read_modem_status(address);
  }

 private:
  int master_;
  bool found_none_ = false;
};

TEST(SysopChat, ACallersKeyThatComesWhileThePassLooksAtTheCarrierWakesTheWait) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  KeyDuringTheCarrierCheck line(master);
  ConsoleModel console;
  test::FakeShell shell;
  test::FakeClock clock;
  test::FakeWaiter waiter{clock};
  Session s{Devices{console, line, shell, clock, waiter}};
  test::start_remote_session(s);
  LineSource pty;
  pty.device = name;
  line.open("COM1:19200,N,8,1,CS,DS,CD", pty);
  line.armed = true;
  bool looked = false;
  waiter.on_wait = [&](long) {
    if (line.armed) return;  // the output of the chat's opening is still going out
    if (!looked) {
      looked = true;
      pollfd p{waiter.last.line_fd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 2'000), 1) << "the wait sleeps with the caller's key taken off the line";
    } else {
      console.push_key(esc());
    }
  };
  sysop_chat(s);
  EXPECT_TRUE(looked);
  ASSERT_TRUE(line.flush());
  // The pty hands the bytes over in its own time: read up to the chat's last words.
  std::string got;
  for (pollfd p{master, POLLIN, 0}; got.find("Deactivated") == std::string::npos && ::poll(&p, 1, 10'000) == 1;) {
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(got.find(red() + "x"), std::string::npos) << "the key was echoed: " << testing::PrintToString(got);
  line.close();
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace bx
