#include "dialogue/line_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "session/session.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::Rig;

// One typed line with ";" gives several answers; the later ones come from the pending
// keys without reading anything, each echoed as if typed.
TEST(LineEditor, StackedAnswers) {
  struct Case {
    const char* typed;
    std::vector<std::string> answers;
    std::vector<std::string> sent;  // per call
  } cases[] = {
      {"1;2;3\r", {"1", "2", "3"}, {"1;2;3\r\n", "2\r\n", "3\r\n"}},
      {"4;\r", {"4", ""}, {"4;\r\n", "\r\n"}},
      {";7\r", {"", "7"}, {";7\r\n", "7\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Rig rig;
    rig.make_remote();
    rig.line.incoming = c.typed;
    // A call that had to wait for a key would fail here: nothing more is ever typed.
    rig.waiter.max_waits = 0;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(line_editor(rig.s), c.answers[i]) << "call " << i + 1;
      EXPECT_EQ(rig.take_sent(), c.sent[i]) << "call " << i + 1;
    }
    EXPECT_EQ(rig.s.editor.pending_keys, "");
  }
}

// One call: keys from the keyboard and the caller, the line returned, the echo sent.
// An Enter sent as two bytes is one answer, however the calls fall; lone LFs each count.
TEST(LineEditor, EnterSentAsTwoBytesCountsOnce) {
  using namespace std::string_literals;
  struct Case {
    std::string incoming;
    std::vector<std::string> answers;
  } cases[] = {
      {"1\r\n2\r\n", {"1", "2"}},
      {"1\r\0" "2\r\0"s, {"1", "2"}},
      {"1\n2\n", {"1", "2"}},
      {"1\r\r\n", {"1", ""}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.make_remote();
    rig.line.incoming = c.incoming;
    std::string sent;
    for (const std::string& want : c.answers) {
      EXPECT_EQ(line_editor(rig.s), want) << testing::PrintToString(c.incoming);
      sent += want + "\r\n";
    }
    // The second half of a last Enter waits and is no answer of its own.
    rig.line.incoming += "3\r";
    EXPECT_EQ(line_editor(rig.s), "3") << testing::PrintToString(c.incoming);
    EXPECT_EQ(rig.take_sent(), sent + "3\r\n") << testing::PrintToString(c.incoming);
  }
}

TEST(LineEditor, KeysEchoAndLimits) {
  const std::string full(255, 'x');
  struct Case {
    const char* name;
    bool remote;
    std::function<void(Rig&)> keys;
    std::string answer;
    std::string sent;
    std::string console_row1;  // prefix of row 1
  } cases[] = {
      {"backspace and byte 7 on an empty line write nothing", true,
       [](Rig& r) { r.line.incoming = "\b\a\r"; }, "", "\r\n", "  "},
      {"backspace, byte 7 and the caller's DEL drop the last byte on both sides", true,
       [](Rig& r) { r.line.incoming = "abcd\b\a\x7f\r"; }, "a", "abcd\b \b\b \b\b \b\r\n", "a   "},
      {"DEL on an empty line writes nothing", true, [](Rig& r) { r.line.incoming = "\x7f\r"; }, "", "\r\n", "  "},
      {"past 255 bytes keys are echoed but not stored", true,
       [&](Rig& r) { r.line.incoming = full + "yz\r"; }, full, full + "yz\r\n", ""},
      {"backspace still works on a full line", true,
       [&](Rig& r) { r.line.incoming = full + "y\b\r"; }, full.substr(1), full + "y\b \b\r\n", ""},
      {"the keyboard key comes before the caller's byte", true,
       [](Rig& r) {
         r.type_local("a");
         r.line.incoming = "b\r";
       },
       "ab", "ab\r\n", "ab "},
      {"a line feed after the caller's Enter is ignored", true,
       [](Rig& r) {
         r.s.editor.caller_cr = true;  // the last call ended on the caller's CR
         r.line.incoming = "\n6\r";
       },
       "6", "6\r\n", "6 "},
      {"a lone line feed is Enter", true, [](Rig& r) { r.line.incoming = "6\n7"; }, "6", "6\r\n", "6 "},
      {"F8's byte 27 and keys without a character are ignored", true,
       [](Rig& r) {
         r.console.set_soft_key(8, "\x1b");
         r.console.push_key(test::function_key(8));
         r.console.push_key(Key{std::string("\0\x4b", 2), 0, 0});  // Left arrow
         r.line.incoming = "z\r";
       },
       "z", "z\r\n", "z "},
      {"a local session reads only the keyboard", false,
       [](Rig& r) {
         r.line.incoming = "no";
         r.type_local("hi\r");
       },
       "hi", "", "hi "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.remote) rig.make_remote();
    else rig.s.learn_call().local = true;
    rig.line.record_msr_reads = !c.remote;
    c.keys(rig);
    EXPECT_EQ(line_editor(rig.s), c.answer);
    EXPECT_EQ(rig.take_sent(), c.sent);
    EXPECT_EQ(rig.console.row_text(1).substr(0, std::string(c.console_row1).size()), c.console_row1);
    EXPECT_EQ(rig.s.out.item_in_flight, nullptr);
    if (!c.remote) {
      EXPECT_EQ(rig.line.incoming, "no");
      EXPECT_TRUE(rig.line.events.empty());
    }
  }
}

// 300 seconds from the start of the call, however much is typed meanwhile; a key at the
// 300th second is still taken.
TEST(LineEditor, TimesOutThreeHundredSecondsAfterTheCallStarted) {
  for (bool remote : {true, false}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    Rig rig;
    if (remote) rig.make_remote();
    else rig.s.learn_call().local = true;
    rig.clock.set(14, 5, 9);
    const double start = now(rig.s);
    rig.waiter.on_wait = [&](long) {
      double t = now(rig.s);  // the waiter moves the clock one second after this
      std::string key = t == start + 10 ? "a" : t == start + 200 ? "b" : t == start + 299 ? "c" : "";
      if (key.empty()) return;
      if (remote) rig.line.incoming += key;
      else rig.type_local(key);
    };
    EXPECT_TRUE(rig.ends([&] { line_editor(rig.s); }));
    EXPECT_EQ(now(rig.s), start + 301);
    const std::string message = "No input in 5 minutes!  Closing the door.";
    EXPECT_EQ(rig.take_sent(), remote ? "abc" + message + "\r\n" : "");
    EXPECT_EQ(rig.console.row_text(1).substr(0, 3 + message.size() + 1), "abc" + message + " ");
    EXPECT_EQ(rig.console.cursor_row(), 2);
    const std::vector<std::string> closing = {"close", "mcr-read", "mcr-write 3"};
    EXPECT_EQ(rig.line.events, remote ? closing : std::vector<std::string>());
  }
}

TEST(LineEditor, CarrierLostWhileWaiting) {
  Rig rig;
  rig.make_remote();
  rig.s.learn_call().bbs_name = "Test Board";
  rig.line.incoming = "ab";
  rig.waiter.on_wait = [&](long n) {
    if (n == 3) rig.line.msr = 0x10;  // CTS, no carrier
  };
  EXPECT_TRUE(rig.ends([&] { line_editor(rig.s); }));
  EXPECT_EQ(rig.waiter.waits, 3);
  EXPECT_EQ(rig.take_sent(), "ab");
  EXPECT_NE(rig.console.row_text(5).find("Carrier Dropped - Returning to Test Board"), std::string::npos);
  EXPECT_EQ(rig.line.events, (std::vector<std::string>{"close", "mcr-read", "mcr-write 3"}));
}

// A waiting editor sleeps until the answer's time-out, not on a beat, and not until the
// session's end or a warning when one comes sooner: the caller's time is looked at when
// the door writes, so waking for it would do nothing.
TEST(LineEditor, WaitsSleepUntilTheAnswersTimeOut) {
  struct Case {
    const char* what;
    double end_in;  // seconds from the call to the session's end
    bool budget_started;
    int sleep_ms;   // the first wait's time-out: until the rounded reading is past it
  } cases[] = {
      {"the end an hour away", 3600, true, 300'520},
      {"the first warning sooner", 400, true, 300'520},
      {"one minute left", 100, true, 300'520},
      {"the session's end sooner", 30, true, 300'520},
      {"no budget yet", 30, false, 300'520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.make_remote();
    rig.s.budget.end_time = now(rig.s) + c.end_in;
    rig.s.budget.last_warned = -99;
    rig.s.budget.started = c.budget_started;
    rig.waiter.step_seconds = 0;
    rig.waiter.on_wait = [&](long) { rig.line.incoming = "\r"; };
    line_editor(rig.s);
    EXPECT_EQ(rig.waiter.waits, 1);
    EXPECT_EQ(rig.waiter.last.timeout_ms, c.sleep_ms);
  }
}

TEST(LineEditor, ContinuePromptDropsWhatWasTyped) {
  Rig rig;
  rig.make_remote();
  rig.line.incoming = "junk\r";
  continue_prompt(rig.s);
  using test::E;
  EXPECT_EQ(rig.take_sent(),
            E("[1;37;40m") + "Press [" + E("[0;34;40m") + "ENTER" + E("[1;37;40m") + "] to continue...junk\r\n");
  EXPECT_EQ(rig.s.editor.input_line, "junk");
  EXPECT_EQ(rig.console.row_text(1).substr(0, 33), "Press [ENTER] to continue...junk ");
  EXPECT_EQ(rig.console.cell(1, 8).attr, 0x01);
}

// The menu's field starts at column 46, so the 35th character lands in column 80 and the
// 36th wraps to the next row. However typing and erasing mix there, the console shows
// exactly the input line from column 46 on, and nothing beyond it.
TEST(LineEditor, ConsoleShowsTheInputLineAtColumn80AndAcrossTheWrap) {
  const std::string a34(34, 'a');
  struct Case {
    const char* what;
    std::string typed;
  } cases[] = {
      {"erase in column 80", a34 + "Z"},
      {"erase in column 80, type again", a34 + "ZY"},
      {"erase twice from column 80", a34 + "Z"},
      {"wrap, then erase back over it", a34 + "ZW"},
      {"wrap, erase over it, type again", a34 + "ZWXV"},
      {"erase everything across the wrap", a34 + "ZW" + std::string(36, '\b') + "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.make_remote();
    rig.s.out.local_erase = "\x1d \x1d";
    rig.s.out.remote_erase = "\b \b";
    rig.console.move_cursor(10, 46);
    rig.line.incoming = c.typed + "\r";
    rig.waiter.max_waits = 0;
    const std::string answer = line_editor(rig.s);
    std::string shown = rig.console.row_text(10).substr(45) + rig.console.row_text(11);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(shown, answer);
  }
}

}  // namespace
}  // namespace bx
