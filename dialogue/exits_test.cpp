#include "dialogue/exits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include "booth/screen_display.h"
#include "dialogue/dual_output.h"
#include "dialogue/line_editor.h"
#include "supervision/fatal_error.h"
#include "supervision/sysop.h"
#include "supervision/time_budget.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;
using test::ScratchDir;
using Events = std::vector<std::string>;

TEST(Exits, DoorExitClosingLineWithAndWithoutColour) {
  const std::string text = "Closing the DOOR and returning you to BBS...";
  struct Case {
    bool ansi;
    std::string sent;
  } cases[] = {
      {true, "\r\n" + E("[1;37;40m") + "\xae " + E("[1;34;40m") + text + E("[1;37;40m") + " \xaf\r\n"},
      {false, "\r\n\xae " + text + " \xaf\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi ? "colour" : "no colour");
    ScratchDir dir;
    Rig rig;
    rig.make_remote();
    if (!c.ansi) no_ansi_switch(rig.s);
    rig.s.open_activity_log(rig.files.open_log("plx.log", Sync::kEachLine));
    EXPECT_TRUE(rig.ends([&] { door_exit(rig.s); }));
    EXPECT_EQ(rig.take_sent(), c.sent);
    EXPECT_EQ(rig.s.activity_log(), nullptr);
    EXPECT_EQ(rig.console.row_text(2).substr(0, text.size() + 4), "\xae " + text + " \xaf");
    EXPECT_EQ(rig.console.cell(2, 3).attr, 0x09);
    EXPECT_EQ(rig.console.cell(2, 1).attr, 0x0F);
  }
}

// A screen that left blinking off on the caller's terminal (prepared iCE art) does not
// leave it off for the board's own screens: the way back switches it on first. The
// carrier-drop exit has no caller left to send it to.
TEST(Exits, TheWayBackToTheBoardSwitchesBlinkingOnAgain) {
  constexpr std::size_t kNotSent = std::string::npos;
  struct Case {
    const char* name;
    std::function<void(Rig&)> exit;
    std::size_t at;  // where in the exit's own bytes it goes
  } cases[] = {
      {"door exit", [](Rig& r) { door_exit(r.s); }, 2},  // after the F10 text that may be on its way
      {"return to the BBS", [](Rig& r) { return_to_bbs(r.s); }, 2},
      {"input time-out", [](Rig& r) { timeout_exit(r.s); }, 0},
      {"time expired", [](Rig& r) {
         r.s.budget.end_time = now(r.s) - 1;
         expiry_check(r.s, "");
       }, 0},
      {"fatal error", [](Rig& r) { fatal_error(r.s, err::kDeviceIO, 3); }, 0},
      {"carrier drop", [](Rig& r) { carrier_drop_exit(r.s); }, kNotSent},
  };
  for (const auto& c : cases)
    for (bool left_off : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (left_off ? ", blinking left off" : ""));
      ScratchDir dir;
      dir.write("s.ans", left_off ? "\x1b[?33h\x1b[?35hA\r\n\x1b[?33l" : "A\r\n");
      Rig rig, twin;
      rig.make_remote();
      twin.make_remote();
      screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
      rig.take_sent();
      EXPECT_TRUE(rig.ends([&] { c.exit(rig); }));
      EXPECT_TRUE(twin.ends([&] { c.exit(twin); }));
      const std::string plain = twin.take_sent();
      EXPECT_EQ(rig.take_sent(),
                left_off && c.at != kNotSent ? plain.substr(0, c.at) + E("[?35l") + plain.substr(c.at) : plain);
    }
}

// Every exit closes the line and leaves DTR up: the immediate exit writes back the register
// as it stood during the session, the others raise DTR on what the close left. DTR is down
// here beforehand (RTS alone up), so each exit's write shows it raised.
TEST(Exits, ModemRegisterOrderInEveryExit) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> exit;
    Events events;
  } cases[] = {
      {"door exit", [](Rig& r) { door_exit(r.s); }, {"close", "mcr-read", "mcr-write 3"}},
      {"carrier-drop exit", [](Rig& r) { carrier_drop_exit(r.s); }, {"close", "mcr-read", "mcr-write 3"}},
      {"time-out exit", [](Rig& r) { timeout_exit(r.s); }, {"close", "mcr-read", "mcr-write 3"}},
      {"immediate exit", [](Rig& r) { immediate_exit(r.s); }, {"mcr-read", "close", "mcr-write 3"}},
  };
  for (const auto& c : cases) {
    for (bool remote : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (remote ? " remote" : " local"));
      Rig rig;
      if (remote) rig.make_remote();
      else rig.s.learn_call().local = true;
      rig.line.mcr = 0x02;
      rig.line.record_msr_reads = !remote;
      EXPECT_TRUE(rig.ends([&] { c.exit(rig); }));
      EXPECT_FALSE(rig.line.is_open());
      EXPECT_EQ(rig.line.events, remote ? c.events : Events{});
      if (!remote) {
        EXPECT_EQ(rig.line.sent, "");
      }
    }
  }
}

TEST(Exits, CarrierCheckLooksAtBitSevenOnly) {
  struct Case {
    int msr;
    bool ends;
  } cases[] = {{0x80, false}, {0xFF, false}, {0x7F, true}, {0x00, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msr);
    Rig rig;
    rig.make_remote();
    rig.line.msr = c.msr;
    EXPECT_EQ(rig.ends([&] { carrier_check(rig.s); }), c.ends);
  }
  Rig local;
  local.s.learn_call().local = true;
  local.line.msr = 0;
  local.line.record_msr_reads = true;
  EXPECT_FALSE(local.ends([&] { carrier_check(local.s); }));
  EXPECT_TRUE(local.line.events.empty());
}

// The message is centred in 80 columns on a cleared screen, status rows included, with a
// spare column going to the right; the caller receives nothing.
TEST(Exits, CarrierDropMessageIsCentred) {
  struct Case {
    std::size_t name_length;
    int column;
  } cases[] = {{47, 2}, {48, 1}, {10, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_length);
    Rig rig;
    rig.make_remote();
    rig.s.learn_call().bbs_name = std::string(c.name_length, 'N');
    rig.console.set_view(1, 23);
    rig.console.move_cursor(24, 1);
    rig.console.write("status", false);
    rig.line.msr = 0x10;
    EXPECT_TRUE(rig.ends([&] { carrier_check(rig.s); }));
    const std::string text = "Carrier Dropped - Returning to " + rig.s.call.bbs_name;
    const std::string row = rig.console.row_text(5);
    EXPECT_EQ(row.find_first_not_of(' '), static_cast<std::size_t>(c.column - 1));
    EXPECT_EQ(row.substr(c.column - 1, text.size()), text);
    EXPECT_EQ(rig.console.cell(5, c.column).attr, 0x0C);
    EXPECT_EQ(rig.console.row_text(24), std::string(80, ' '));
    EXPECT_EQ(rig.take_sent(), "");
  }
}

// SIGHUP or SIGTERM only raises the session's hang-up flag; wherever the door then is,
// the next check point ends it through the carrier-drop exit: nothing more reaches the
// caller, the line is closed and DTR raised, and no file is left half written.
TEST(Exits, HangUpSignalEndsThroughTheCarrierDropExit) {
  using Flag = volatile std::sig_atomic_t;
  const std::string status_row = E("[1;33;40m") + std::string(79, ' ') + "\r\n";
  struct Case {
    const char* name;
    std::function<void(Rig&, Flag&)> arrange;  // raises the flag at the moment under test
    std::function<void(Rig&)> run;
    std::string sent;
  } cases[] = {
      {"at a prompt",
       [](Rig& r, Flag& f) { r.waiter.on_wait = [&f](long n) { f = n == 2; }; },
       [](Rig& r) { line_editor(r.s); }, ""},
      {"in a clear-to-send wait that CTS never ends",
       [](Rig& r, Flag& f) {
         r.line.msr = 0x80;
         r.waiter.on_wait = [&f](long n) { f = n == 2; };
       },
       [](Rig& r) { say(r.s, "x"); }, ""},
      {"between the lines of a screen",
       [](Rig& r, Flag& f) {
         r.line.on_write = [&r, &f] { f = r.line.sent.find("one\r") != std::string::npos; };
       },
       [](Rig& r) { screen_display(r.s, "art.ans", CarrierChecks::kEveryWrite); }, status_row + "one\r"},
      {"in the fatal error handler",
       [](Rig& r, Flag& f) { r.line.on_write = [&f] { f = 1; }; },
       [](Rig& r) { fatal_error(r.s, 53, 0); }, "File not found\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("art.ans", "one\r\ntwo\r\nthree\r\n");
    Rig rig;
    rig.make_remote();
    rig.s.learn_call().bbs_name = "Test Board";
    Flag flag = 0;
    rig.s.hangup = &flag;
    c.arrange(rig, flag);
    EXPECT_TRUE(rig.ends([&] { c.run(rig); }));
    EXPECT_EQ(rig.take_sent(), c.sent);
    EXPECT_NE(rig.console.row_text(5).find("Carrier Dropped - Returning to Test Board"), std::string::npos);
    EXPECT_EQ(rig.line.events, (Events{"close", "mcr-read", "mcr-write 3"}));
    EXPECT_FALSE(dir.exists("plx.err"));
  }
}

}  // namespace
}  // namespace bx
