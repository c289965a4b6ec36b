#include "booth/screen_display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ground/errors.h"
#include "supervision/status_line.h"
#include "support/error_of.h"
#include "support/fakes.h"
#include "support/sauce_record.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// What the status-line redraw sends the caller, from a twin session.
std::string status_bytes() {
  Rig r;
  r.make_remote();
  status_line_redraw(r.s);
  return r.take_sent();
}

TEST(ScreenDisplay, CallerGetsEachLineWithByte13Alone) {
  struct Case {
    const char* name;
    std::string file;
    std::string sent;
  } cases[] = {
      {"CR LF ends a line, no LF is sent", "\x1b[2JA\r\nB\r\n", "\x1b[2JA\rB\r"},
      {"a last line without a line end", "A\r\nB", "A\rB\r"},
      {"a lone LF stays, and a CR right after it", "A\n\rB\r\nC\r\n", "A\n\rB\rC\r"},
      {"byte 26 ends the file", "A\r\n\x1a SAUCE00 record\r\n", "A\r"},
      {"a line of 300 characters goes whole", std::string(300, 'x') + "\r\n", std::string(300, 'x') + "\r"},
      {"an empty file sends nothing", "", ""},
  };
  // The same bytes line by line and in gathered writes of any size.
  for (std::size_t gather : {0, 1, 5, 4096})
    for (const auto& c : cases) {
      ScratchDir dir;
      dir.write("s.ans", c.file);
      Rig rig;
      rig.make_remote();
      rig.line.gather = gather;
      screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
      EXPECT_EQ(rig.line.sent, status_bytes() + c.sent) << c.name << ", gathering " << gather;
    }
}

// A line that gathers its output gets a screen in writes of that size, each after one
// clear-to-send wait and carrier check, not a check point per line.
TEST(ScreenDisplay, AGatheringLineIsLookedAtOncePerGatheredWrite) {
  ScratchDir dir;
  std::string file;
  for (int i = 0; i < 2000; ++i) file += "\x1b[1;31m" + std::string(30, 'x') + "\r\n";  // 80 KiB
  dir.write("s.ans", file);
  Rig rig;
  rig.make_remote();
  rig.line.gather = 4096;
  rig.line.record_msr_reads = true;
  std::size_t largest = 0, before = 0;
  rig.line.on_write = [&] {
    largest = std::max(largest, rig.line.sent.size() - before);
    before = rig.line.sent.size();
  };
  status_line_redraw(rig.s);
  rig.line.events.clear();
  before = rig.line.sent.size();
  screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
  const std::size_t status_msr = [&] {
    Rig twin;
    twin.make_remote();
    twin.line.record_msr_reads = true;
    status_line_redraw(twin.s);
    return static_cast<std::size_t>(std::count(twin.line.events.begin(), twin.line.events.end(), "msr-read"));
  }();
  const std::size_t msr = static_cast<std::size_t>(std::count(rig.line.events.begin(), rig.line.events.end(), "msr-read"));
  const std::size_t screen_writes = (80'000 + 4095) / 4096 + 1;
  EXPECT_LE(msr - status_msr, 2 * screen_writes) << "a clear-to-send wait and a carrier check per write";
  EXPECT_LT(largest, 4096u + 50);
}

TEST(ScreenDisplay, WholeFileIsDrawnLocallyBeforeTheFirstLineGoesOut) {
  ScratchDir dir;
  dir.write("s.ans", "\x1b[5;1HFIRST\r\n\x1b[6;3H\x1b[1;32mLAST\x1a\x1b[7;1HSAUCE");
  Rig rig;
  rig.make_remote();
  std::string row6_at_first_line;
  rig.line.on_write = [&] {
    if (row6_at_first_line.empty() && rig.line.sent.ends_with("FIRST\r")) row6_at_first_line = rig.console.row_text(6);
  };
  screen_display(rig.s, "s.ans", CarrierChecks::kNone);
  EXPECT_EQ(row6_at_first_line.substr(0, 7), "  LAST ");
  EXPECT_EQ(rig.console.cell(6, 3).attr, 0x0A) << "bright green on black";
  EXPECT_EQ(rig.console.row_text(7).substr(0, 5), "     ") << "nothing after byte 26 is drawn";
  EXPECT_TRUE(rig.shell.commands.empty());
}

// A SAUCE record asking for iCE colours makes the blink bit a bright background on the
// console; the caller gets the same bytes with or without it, and nothing of the record.
TEST(ScreenDisplay, SauceRecordColoursTheConsoleOnly) {
  const std::string art = "\x1b[5;1H\x1b[5;44mICE\r\n";
  const std::string ice = test::sauce_record(1, 1, 0x01);
  struct Case {
    const char* name;
    std::string file;
    bool bright;
  } cases[] = {
      {"non-blink record", art + "\x1a" + ice, true},
      {"comment block before it", art + "\x1a" + "COMNT" + std::string(64, 'c') + ice, true},
      {"blinking record", art + "\x1a" + test::sauce_record(1, 1, 0x00), false},
      {"no record", art + "\x1a", false},
      {"megabytes between the byte 26 and the record", art + "\x1a" + std::string(5 << 20, '\0') + ice, true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("s.ans", c.file);
    Rig rig;
    rig.make_remote();
    screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
    EXPECT_EQ(rig.console.cell(5, 1).background(), c.bright ? 9 : 1) << c.name;
    EXPECT_EQ(rig.console.cell(5, 1).blinks(), !c.bright) << c.name;
    EXPECT_EQ(rig.line.sent, status_bytes() + "\x1b[5;1H\x1b[5;44mICE\r") << c.name;
  }
  // Without a byte 26 before it, a record is art like any other bytes, drawn and sent.
  ScratchDir dir;
  dir.write("s.ans", art + ice);
  Rig rig;
  rig.make_remote();
  screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
  EXPECT_TRUE(rig.console.cell(5, 1).blinks());
  EXPECT_EQ(rig.console.row_text(6).substr(0, 7), "SAUCE00");
  EXPECT_NE(rig.line.sent.find("SAUCE00"), std::string::npos);
}

// The carrier is lost after the first line: with the per-line check the session ends
// before the second; without it every line still goes out.
TEST(ScreenDisplay, PerLineCarrierCheck) {
  for (bool check : {true, false}) {
    ScratchDir dir;
    dir.write("s.ans", "A\r\nB\r\nC\r\n");
    Rig rig;
    rig.make_remote();
    rig.line.on_write = [&] {
      if (rig.line.sent.ends_with("A\r")) rig.line.msr = 0x10;  // CTS without DCD
    };
    const bool ended =
        rig.ends([&] { screen_display(rig.s, "s.ans", check ? CarrierChecks::kEveryWrite : CarrierChecks::kNone); });
    EXPECT_EQ(ended, check);
    EXPECT_EQ(rig.line.sent, status_bytes() + (check ? "A\r" : "A\rB\rC\r")) << check;
  }
}

TEST(ScreenDisplay, EachLineWaitsForClearToSend) {
  ScratchDir dir;
  dir.write("s.ans", "A\r\nB\r\n");
  Rig rig;
  rig.make_remote();
  rig.line.on_write = [&] {
    if (rig.line.sent.ends_with("A\r")) rig.line.msr = 0x80;  // carrier, no CTS
  };
  std::string sent_while_waiting;
  rig.waiter.on_wait = [&](long n) {
    if (n == 3) {
      sent_while_waiting = rig.line.sent;
      rig.line.msr = 0x90;
    }
  };
  screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
  EXPECT_EQ(sent_while_waiting, status_bytes() + "A\r");
  EXPECT_EQ(rig.line.sent, status_bytes() + "A\rB\r");
}

// SyncTERM decides blinking for the whole screen on every frame, so art that switches it
// off to show bright backgrounds steady (ESC [ ?35h) keeps it off while the caller looks
// at it; the next screen switches it on again first, and art that never touches the mode
// is sent as it is.
TEST(ScreenDisplay, BlinkingLeftOffComesBackWithTheNextScreen) {
  const std::string on = "\x1b[?35l";
  struct Case {
    const char* name;
    std::vector<std::string> files;  // shown one after another
    std::vector<std::string> sent;   // what each sends, its status line aside
  } cases[] = {
      {"prepared iCE art, then two plain screens",
       {"\x1b[?33h\x1b[?35hA\r\n\x1b[?33l", "B\r\n", "C\r\n"},
       {"\x1b[?33h\x1b[?35hA\r\x1b[?33l\r", on + "B\r", "C\r"}},
      {"both modes in one sequence", {"\x1b[?33;35hA\r\n", "B\r\n"}, {"\x1b[?33;35hA\r", on + "B\r"}},
      {"art that switches blinking on again itself", {"\x1b[?35hA\x1b[?35l\r\n", "B\r\n"},
       {"\x1b[?35hA\x1b[?35l\r", "B\r"}},
      {"two such screens in a row", {"\x1b[?35hA\r\n", "\x1b[?35hB\r\n", ""},
       {"\x1b[?35hA\r", on + "\x1b[?35hB\r", on}},
      {"other modes", {"\x1b[?350h\x1b[?3;5hA\r\n\x1b[35h", "B\r\n"}, {"\x1b[?350h\x1b[?3;5hA\r\x1b[35h\r", "B\r"}},
  };
  for (std::size_t gather : {0, 4096})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", gathering " + std::to_string(gather));
      ScratchDir dir;
      Rig rig;
      rig.make_remote();
      rig.line.gather = gather;
      for (std::size_t i = 0; i < c.files.size(); ++i) {
        dir.write("s.ans", c.files[i]);
        rig.line.sent.clear();
        screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
        EXPECT_EQ(rig.line.sent, status_bytes() + c.sent[i]) << i;
      }
    }
  // Locally nothing is sent, then or later.
  ScratchDir dir;
  dir.write("s.ans", "\x1b[?35hA\r\n");
  Rig rig;
  rig.s.learn_call().local = true;
  screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
  screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
  EXPECT_EQ(rig.line.sent, "");
}

TEST(ScreenDisplay, LocalSessionSendsNothing) {
  ScratchDir dir;
  dir.write("s.ans", "\x1b[3;1HLOCAL ART\r\n");
  Rig rig;
  rig.s.learn_call().local = true;
  screen_display(rig.s, "s.ans", CarrierChecks::kEveryWrite);
  EXPECT_EQ(rig.console.row_text(3).substr(0, 9), "LOCAL ART");
  EXPECT_EQ(rig.line.sent, "");
  EXPECT_TRUE(rig.line.events.empty());
}

// The name is only opened: shell characters in it are just characters. Only a plain file
// is read, and only so much of it: what cannot be shown fails before anything is drawn or
// sent, and never hangs the door (a FIFO without a writer would block a plain open).
TEST(ScreenDisplay, FileNamesAreOnlyOpened) {
  const std::string shell_name = "a; echo x > y $(z) `w`.ans";
  auto sized = [](const std::string& name, const std::string& head, off_t size) {
    return [=](const ScratchDir& dir) {
      dir.write(name, head);
      ASSERT_EQ(::truncate(name.c_str(), size), 0);
    };
  };
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const ScratchDir&)> make;
    int number;
  } cases[] = {
      {"shell characters", shell_name, [&](const ScratchDir& d) { d.write(shell_name, "ART\r\n"); }, 0},
      {"missing", "missing.ans", nullptr, err::kFileNotFound},
      {"empty name", "", nullptr, err::kBadName},
      {"a directory", "art", [](const ScratchDir&) { ASSERT_EQ(::mkdir("art", 0755), 0); }, err::kAccess},
      {"a FIFO", "pipe.ans", [](const ScratchDir&) { ASSERT_EQ(::mkfifo("pipe.ans", 0644), 0); }, err::kAccess},
      {"a device", "/dev/zero", nullptr, err::kAccess},
      {"art past the limit", "big.ans", sized("big.ans", "A", kMaxScreenBytes + 1), err::kOutOfMemory},
      {"a big record after byte 26", "sauce.ans", sized("sauce.ans", "ART\r\n\x1a", 2 * kMaxScreenBytes), 0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.make) c.make(dir);
    Rig rig;
    rig.make_remote();
    const auto generation = rig.console.generation();
    const int number = test::error_of([&] { screen_display(rig.s, c.name, CarrierChecks::kEveryWrite); });
    EXPECT_EQ(number, c.number) << c.what;
    EXPECT_TRUE(rig.shell.commands.empty()) << c.what;
    EXPECT_FALSE(dir.exists("y")) << c.what;
    if (number != 0) {
      EXPECT_EQ(rig.console.generation(), generation) << c.what;
      EXPECT_EQ(rig.line.sent, "") << c.what;
    } else {
      EXPECT_EQ(rig.line.sent, status_bytes() + "ART\r") << c.what;
    }
  }
}

}  // namespace
}  // namespace bx
