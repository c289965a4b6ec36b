#include "startup/startup.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "terminal/errors.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

const char* kConfig = "Test Board\r\nSysop\r\n\r\nDOOR.SYS\r\nNO\r\n 10\r\n";

int start_error(Rig& rig, const std::string& command_line) {
  rig.s.local = false;  // as a new session starts
  try {
    run_startup(rig.s, command_line);
  } catch (const DoorError& e) {
    return e.number;
  }
  return 0;
}

TEST(Startup, LocalModeInAnyCaseAndOnlyWithoutTrailingBlank) {
  ScratchDir dir;
  dir.write("plx.cfg", kConfig);
  for (const char* cl : {"LOCAL", "local", "  Local"}) {
    Rig rig;
    rig.clock.set(10, 0, 0);
    EXPECT_EQ(start_error(rig, cl), 0) << cl;
    EXPECT_EQ(rig.s.command_line, "LOCAL");
    EXPECT_TRUE(rig.s.local);
    EXPECT_EQ(rig.s.user_name, "SysOp");
    EXPECT_EQ(rig.s.speed_text, "Local");
    EXPECT_EQ(rig.s.bbs_name, "Test Board");
    EXPECT_EQ(rig.s.highest_screen, 10);
    EXPECT_EQ(rig.s.end_time, 36000 + 59880);
    EXPECT_EQ(rig.line.events.size(), 0u) << "no register is touched";
    // F7 is not armed without a caller; F10 is.
    EXPECT_EQ(rig.s.traps.match(Key{std::string("\0\x41", 2), 0, 7}), nullptr);
    EXPECT_NE(rig.s.traps.match(Key{std::string("\0\x44", 2), 0, 10}), nullptr);
  }
  // LOCAL followed by a blank names a configuration file that does not exist.
  Rig rig;
  EXPECT_EQ(start_error(rig, "LOCAL "), 53);
  EXPECT_FALSE(rig.s.local);
}

TEST(Startup, EmptyCommandLineWarnsThenFailsOnTheEmptyName) {
  ScratchDir dir;
  dir.write("plx.cfg", kConfig);
  Rig rig;
  EXPECT_EQ(start_error(rig, ""), 64);
  EXPECT_TRUE(rig.s.local);
  EXPECT_EQ(rig.console.row_text(2).substr(0, 31), "Invalid comand line parameters.");
  EXPECT_EQ(rig.line.sent, "");
}

TEST(Startup, ConfigurationFailures) {
  struct Case {
    const char* name;
    const char* cfg;  // nullptr: no plx.cfg
    int number;
  } cases[] = {
      {"missing plx.cfg", nullptr, 53},
      {"four lines", "a\r\nb\r\nc\r\nd\r\n", 62},
      {"five lines, no number", "a\r\nb\r\nc\r\nd\r\ne\r\n", 62},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.cfg) dir.write("plx.cfg", c.cfg);
    Rig rig;
    EXPECT_EQ(start_error(rig, "LOCAL"), c.number) << c.name;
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
  EXPECT_EQ(rig.s.bbs_name, "Other Board");
  EXPECT_EQ(rig.s.port_speed, "19200");
  EXPECT_EQ(rig.s.highest_screen, 5);
  EXPECT_EQ(rig.s.user_name, "Jane Caller");
  EXPECT_TRUE(rig.s.local);
  // 30 minutes from 23:50:00: past the end of the day, and not wrapped.
  EXPECT_EQ(rig.s.end_time, 87540);
}

}  // namespace
}  // namespace bx
