/*
 * Drives F10 and Alt-D through fake devices and compares what the caller receives, what the
 * console shows and which line events follow. A key is either queued before an output starts, so
 * that the output's check point finds it, or pushed from the waiter's on_wait hook, so that it
 * arrives while the door is waiting. Rig::ends runs the step and tells whether the session ended
 * in it. The expected strings are joined in the order in which the handlers write, so changing a
 * message or a line end there means changing it here too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialogue/checkpoint.h"
#include "dialogue/dual_output.h"
#include "dialogue/line_editor.h"
#include "ground/errors.h"
#include "startup/startup.h"
#include "supervision/fatal_error.h"
#include "supervision/sysop.h"
#include "supervision/time_budget.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;

Key f7() { return test::function_key(7); }
Key f10() { return test::function_key(10); }
// The explicit length of 2 keeps the leading zero byte; built from the bare literal, the string
// would end there and be empty. extra_shift is or-ed onto the Alt flag, which lets a case add Num
// Lock.
Key alt_d(std::uint8_t extra_shift) {
  return Key{std::string("\0\x20", 2), static_cast<std::uint8_t>(kShiftAlt | extra_shift), 0};
}

// s may have at most 80 characters: the subtraction is unsigned, so 81 would wrap to a huge count
// and the string constructor would throw.
std::string padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

void remote_rig(Rig& r) {
  r.make_remote();
  r.s.learn_call().bbs_name = "Test BBS";
  r.s.learn_call().user_name = "Joe Caller";
  arm_sysop_keys(r.s);
}

// The caller's farewell; the first line is normally blank.
std::string farewell(const std::string& first_line = "") {
  // Coloured text stays on its line and the say of an empty string after it supplies the line end.
  // Two of them follow the BBS name: one ends its line, the other leaves a blank line before the
  // banner.
  return first_line + "\r\n" + "\r\n" + E("[1;31;40m") + "Sysop has requested that you return to " +
         E("[1;33;40m") + "Test BBS" + "\r\n" + "\r\n" + E("[1;37;40m") + kClosingBanner + "\r\n";
}

// F10 ends the session from wherever the door is; DTR is raised after the close so the
// BBS keeps the caller.
TEST(ReturnToBbs, FromAnywhereInARemoteSession) {
  const std::string chat_opening = "\r\n\r\n" + E("[1;32;40m") + "Sysop CHAT active...\r\n\r\n";
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
    std::string sent;
  } cases[] = {
      {"at a prompt",
       [](Rig& r) {
         r.waiter.on_wait = [&r](long) { r.console.push_key(f10()); };
         line_editor(r.s);
       },
       farewell()},
      {"during a chat, whose closing never runs",
       [](Rig& r) {
         r.line.incoming = "hi";
         r.console.push_key(f7());
         // The first wait comes after both bytes of "hi" have been echoed, each with its own
         // colour code, so F10 cuts the chat off right behind them.
         r.waiter.on_wait = [&r](long) { r.console.push_key(f10()); };
         checkpoint(r.s);
       },
       chat_opening + E("[1;31;40m") + "h" + E("[1;31;40m") + "i" + farewell()},
      {"in the middle of a dual output, whose text comes first",
       [](Rig& r) {
         // Queued before the output starts, so the key is found by the check point of "Hello"
         // itself and the farewell has to write that text.
         r.console.push_key(f10());
         say(r.s, "Hello");
       },
       farewell("Hello")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    remote_rig(r);
    EXPECT_TRUE(r.ends([&] { c.run(r); }));
    EXPECT_EQ(r.take_sent(), c.sent);
    // The order is the point: the register is read after the close and then written back. The 3
    // written has bit 0, DTR, set, which the next line checks in the register itself.
    EXPECT_EQ(r.line.events, (std::vector<std::string>{"close", "mcr-read", "mcr-write 3"}));
    EXPECT_EQ(r.line.mcr & 1, 1);
  }
}

TEST(ReturnToBbs, LocalSessionTouchesNoRegister) {
  Rig r;
  r.s.learn_call().local = true;
  r.s.learn_call().bbs_name = "Test BBS";
  arm_sysop_keys(r.s);
  r.console.push_key(f10());
  EXPECT_TRUE(r.ends([&] { checkpoint(r.s); }));
  EXPECT_EQ(r.line.sent, "");
  EXPECT_TRUE(r.line.events.empty());
  // Rows 1 and 2 are the interrupted item, empty here, and the blank line after it. The text
  // before the BBS name is 39 characters long, so the name starts in column 40, where the colour
  // changes from 12 to 14.
  EXPECT_EQ(r.console.row_text(3), padded("Sysop has requested that you return to Test BBS"));
  EXPECT_EQ(r.console.cell(3, 1).attr, 0x0C);
  EXPECT_EQ(r.console.cell(3, 40).attr, 0x0E);
  EXPECT_EQ(r.console.row_text(5), padded(kClosingBanner));
  EXPECT_EQ(r.console.cell(5, 1).attr, 0x0F);
}

// Alt-D while the caller's answer is awaited: the shell runs, the screen is repainted,
// the return messages follow and the answer carries on. The shell's time is charged: a
// shell that outlasts the answer's deadline ends the session right after the messages.
// A caller who hangs up meanwhile is found by the status-line redraw, before any of them.
TEST(DropToShell, RunsTheShellAndResumes) {
  const std::string yellow = E("[1;33;40m");
  const std::string dropped = "\r\n\r\n" + yellow + "Sysop has dropped to DOS.  Please wait...\r\n";
  // The 79 blanks come from the status line redraw, which clears row 1 on both sides; the
  // handler's own messages follow after one blank line.
  const std::string returned = yellow + std::string(79, ' ') + "\r\n" + "\r\n" + yellow +
                               "Sysop has returned from DOS, You may now resume...\r\n" + yellow +
                               "Press 'R' to redraw screen...\r\n" + " \r\n";
  struct Case {
    const char* name;
    std::uint8_t shift;
    double shell_seconds;
    std::string typed_meanwhile;
    bool hangs_up;
    bool ends;
    std::string after;  // what the caller receives after the drop message
  } cases[] = {
      {"a short stay; what the caller typed meanwhile is read afterwards", 0, 60, "7\r", false, false,
       returned + "7\r\n"},
      {"with Num Lock, a stay past the answer's deadline", kShiftNumLock, 400, "", false, true,
       returned + "No input in 5 minutes!  Closing the door.\r\n"},
      {"the caller hangs up during the shell", 0, 60, "", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    remote_rig(r);
    // Puts something on the screen, so that the blank rows compared below prove that the handler
    // cleared it before the shell started.
    say(r.s, "Menu text");
    r.take_sent();
    const double end_time = r.s.budget.end_time;
    r.waiter.on_wait = [&](long n) {
      // Only the first wait brings the key; pushed at each wait, it would open the shell again
      // while the answer is still awaited.
      if (n == 1) r.console.push_key(alt_d(c.shift));
    };
    std::string during;  // rows 1 to 23 while the shell runs
    std::vector<std::uint8_t> attrs;
    double deadline_before = 0;
    r.shell.on_run = [&](const std::string&) {
      for (int row = 1; row <= 23; ++row) during += r.console.row_text(row);
      // For a title of 9 characters the notice starts in column (54 - 9) / 2 = 22. " Type" fills
      // 22 to 26, " EXIT " 27 to 32 and the rest 33 to 55, so these are cells at the edges of the
      // three colour runs.
      for (int col : {22, 23, 27, 28, 32, 33, 55}) attrs.push_back(r.console.cell(1, col).attr);
      // Taken while the shell runs and compared after the session step, to show that coming back
      // grants no new deadline. 400 seconds therefore overrun the five minutes, while 60 do not.
      deadline_before = r.s.editor.deadline;
      r.clock.advance(c.shell_seconds);
      r.line.incoming += c.typed_meanwhile;
      // Clears bit 7 of the modem status, the carrier; nothing notices until the shell has
      // returned.
      if (c.hangs_up) r.line.msr &= ~0x80;
    };
    std::string answer;
    EXPECT_EQ(r.ends([&] { answer = line_editor(r.s); }), c.ends);
    EXPECT_EQ(r.shell.commands, std::vector<std::string>{""});
    EXPECT_EQ(r.take_sent(), dropped + c.after);
    if (!c.ends) {
      EXPECT_EQ(answer, "7");
    }

    std::string screen = padded(std::string(21, ' ') + " Type EXIT to return to Ballotrix ");
    for (int row = 2; row <= 23; ++row) screen += std::string(80, ' ');
    EXPECT_EQ(during, screen);
    EXPECT_EQ(attrs, (std::vector<std::uint8_t>{0x1E, 0x1E, 0x1F, 0x1F, 0x1F, 0x1E, 0x1E}));

    // The clock moved on but the end time did not, which is how the shell's time gets charged to
    // the caller.
    EXPECT_EQ(r.s.budget.end_time, end_time);
    EXPECT_EQ(r.s.editor.deadline, deadline_before);
    if (c.hangs_up) {
      EXPECT_NE(r.console.row_text(5).find("Carrier Dropped"), std::string::npos);
      EXPECT_EQ(r.line.events, (std::vector<std::string>{"close", "mcr-read", "mcr-write 3"}));
      // The return messages checked below are never written once the carrier is gone.
      continue;
    }
    EXPECT_NE(r.console.row_text(24).find("Joe Caller"), std::string::npos);
    EXPECT_EQ(r.console.row_text(3), padded("Sysop has returned from DOS, You may now resume..."));
    EXPECT_EQ(r.console.row_text(4), padded("Press 'R' to redraw screen..."));
  }
}

// The sysop's real terminal is handed back for the shell and taken again afterwards,
// also when the shell cannot be started.
struct RecordingConsole : ConsoleModel {
  // Not owned, and followed without a check by both overrides, so it must be set before a shell is
  // started.
  std::vector<std::string>* log = nullptr;
  void suspend() override { log->push_back("suspend"); }
  void resume() override { log->push_back("resume"); }
};

TEST(DropToShell, HandsTheTerminalToTheShell) {
  struct Case {
    const char* name;
    bool shell_fails;
  } cases[] = {{"the shell runs", false}, {"the shell cannot start", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    RecordingConsole console;
    console.log = &log;
    test::FakeLine line;
    test::FakeShell shell;
    test::FakeClock clock;
    test::FakeWaiter waiter{clock};
    // The session is built by hand because the recording console has to be among its devices. The
    // devices are declared first and so outlive it.
    Session s{Devices{console, line, shell, clock, waiter}};
    s.learn_call().local = true;
    // An hour left keeps the clock well away from the last 180 seconds, so neither time check adds
    // output or ends the session.
    s.budget.end_time = now(s) + 3600;
    arm_sysop_keys(s);
    arm_time_checks(s);
    shell.on_run = [&](const std::string&) {
      log.push_back("shell");
      // The exception leaves drop_to_shell through the destructor of its suspend guard, which is
      // what logs "resume" before checkpoint passes the error on.
      if (c.shell_fails) throw DoorError{err::kFileNotFound, "no shell"};
    };
    console.push_key(alt_d(0));
    if (c.shell_fails) {
      EXPECT_THROW(checkpoint(s), DoorError);
    } else {
      checkpoint(s);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"suspend", "shell", "resume"}));
    EXPECT_TRUE(line.events.empty());
  }
}

// A sysop key handled in the middle of an output: F10 writes what was on its way first,
// with its prefix; the chat sends the prefix with its first line and the text after it;
// Alt-D sends the prefix and drops the text. Then the interrupted output ends its line.
TEST(SysopKeys, AnOutputTheyInterrupt) {
  const std::string yellow = E("[1;33;40m");
  const std::string farewell_lines = "\r\n" + E("[1;31;40m") + "Sysop has requested that you return to " + yellow +
                                     "Test BBS\r\n\r\n" + E("[1;37;40m") + kClosingBanner + "\r\n";
  const std::string chat_opened = "\r\n\r\n" + E("[1;32;40m") + "Sysop CHAT active...\r\n\r\n";
  const std::string chat_closed = "\r\n" + E("[1;32;40m") + "Sysop CHAT Deactivated.  Press <ENTER> to continue...\r\n" +
                                  yellow + "Press 'R' to redraw screen...\r\n\r\n\r\n";
  // In the Alt-D case the line end added before these lines is the empty output that replaces the
  // item, and the one added after them is the interrupted say finishing its own line. "Item"
  // itself is never sent.
  const std::string shell_lines = "\r\n" + yellow + "Sysop has dropped to DOS.  Please wait...\r\n" + yellow +
                                  std::string(79, ' ') + "\r\n\r\n" + yellow +
                                  "Sysop has returned from DOS, You may now resume...\r\n" + yellow +
                                  "Press 'R' to redraw screen...\r\n \r\n";
  // Where the key strikes: at the output's check point, or while the output waits for the line to
  // take its bytes.
  enum class At { kCheckPoint, kClearToSend };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    At at;
    std::function<void(Session&)> output;
    bool ends;
    std::string sent;
  } cases[] = {
      {"F10 at a position's check point", {f10()}, At::kCheckPoint, [](Session& s) { position(s, "[19;46H"); },
       true, E("[19;46H") + farewell_lines},
      {"F10 while a colour waits to be sent", {f10()}, At::kClearToSend,
       [](Session& s) { say_colour(s, 12, "Red"); }, true, E("[1;31;40m") + "Red\r\n" + farewell_lines},
      {"the chat at a position's check point", {f7(), test::function_key(8)}, At::kCheckPoint,
       [](Session& s) { position(s, "[19;46H"); }, false,
       E("[19;46H") + chat_opened + chat_closed + "\r\n" + "\r\n"},
      {"the chat while a prompt's text waits to be sent", {f7(), test::function_key(8)}, At::kClearToSend,
       [](Session& s) { dual_output(s, "Choice? ", LineEnd::kStay, E("[5;05H")); }, false,
       E("[5;05H") + chat_opened + chat_closed + "Choice? \r\n"},
      {"Alt-D at an item's check point", {alt_d(0)}, At::kCheckPoint, [](Session& s) { say(s, "Item"); }, false,
       "\r\n" + shell_lines + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    remote_rig(r);
    if (c.at == At::kCheckPoint) {
      for (const Key& k : c.keys) r.console.push_key(k);
    } else {
      r.line.msr = 0x80;  // carrier, no CTS yet
      r.waiter.on_wait = [&](long n) {
        // Both chat keys are queued together, so F8 closes the chat that F7 has just opened, with
        // nothing typed in between.
        if (n == 1)
          for (const Key& k : c.keys) r.console.push_key(k);
        // Adds bit 4, CTS, to the carrier bit. Without it the held-up output would have no reason
        // to stop waiting.
        r.line.msr = 0x90;
      };
    }
    EXPECT_EQ(r.ends([&] { c.output(r.s); }), c.ends);
    EXPECT_EQ(r.take_sent(), c.sent);
    // Must hold on both ways out, also when F10 ended the session and the output never finished; a
    // pointer left behind would refer to an item that is gone.
    EXPECT_EQ(r.s.out.item_in_flight, nullptr);
  }
}

}  // namespace
}  // namespace bx
