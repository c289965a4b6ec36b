/*
 * Runs parse_serial_mode() over two tables: strings it accepts, compared field by field with the
 * SerialMode returned, and strings it refuses, compared by the number of the DoorError thrown. The
 * port is checked before the other fields, so a bad port gives 64 whatever follows the colon.
 */
#include "codec/serial_mode.h"

#include <gtest/gtest.h>

#include <utility>

#include "ground/errors.h"

namespace bx {
namespace {

TEST(SerialMode, ParsesTheModeString) {
  struct Row {
    const char* mode;
    int port, speed;
    char parity;
    int data, stop, cts, dsr;
  };
  // A time-out depends on how its option is written: "cs500" gives 500, "ds" without a number
  // gives 0, and an option left out keeps 1000. CD changes neither value.
  const Row rows[] = {
      {"COM2:19200,N,8,1,CS,DS,CD", 2, 19200, 'N', 8, 1, 0, 0},
      {"COM1:2400,E,7,1,CS,DS,CD", 1, 2400, 'E', 7, 1, 0, 0},
      {"COM1:,N,8,1,CS,DS,CD", 1, 300, 'N', 8, 1, 0, 0},  // an empty speed is 300
      {"COM3:9600", 3, 9600, 'E', 7, 1, 1000, 1000},       // the defaults
      {"COM4:", 4, 300, 'E', 7, 1, 1000, 1000},
      {"COM1:110", 1, 110, 'E', 7, 2, 1000, 1000},         // two stop bits at 110 and below
      {"COM1:75", 1, 75, 'E', 7, 2, 1000, 1000},
      {"COM1:150", 1, 150, 'E', 7, 1, 1000, 1000},
      {"COM1:1200,o,8,2,cs500,ds", 1, 1200, 'O', 8, 2, 500, 0},
      {"COM1:4800,N,8,1,CD", 1, 4800, 'N', 8, 1, 1000, 1000},
  };
  for (const Row& r : rows) {
    SerialMode m = parse_serial_mode(r.mode);
    EXPECT_EQ(m.port, r.port) << r.mode;
    EXPECT_EQ(m.speed, r.speed) << r.mode;
    EXPECT_EQ(m.parity, r.parity) << r.mode;
    EXPECT_EQ(m.data_bits, r.data) << r.mode;
    EXPECT_EQ(m.stop_bits, r.stop) << r.mode;
    EXPECT_EQ(m.cts_ms, r.cts) << r.mode;
    EXPECT_EQ(m.dsr_ms, r.dsr) << r.mode;
  }
}

TEST(SerialMode, RefusesBadModes) {
  // "CS99999999999" is refused for having more than six digits, before any arithmetic could
  // overflow; "CS65536" converts and then fails the 65535 limit.
  const std::pair<const char*, int> rows[] = {
      {"COM5:2400", 64},      {"COM0:2400", 64},          {"LPT1:2400", 64},     {"COM1", 64},
      {"", 64},               {"COM12:2400", 64},         {"COM1:2401", 5},      {"COM1:38400", 5},
      {"COM1:fast", 5},       {"COM1:-300", 5},           {"COM1:2400,X,8,1", 5}, {"COM1:2400,N,9,1", 5},
      {"COM1:2400,N,8,3", 5}, {"COM1:2400,N,8,1,XY", 5}, {"COM1:2400,N,8,1,CSx", 5},
      // Options shorter than their two-letter name, numbers too long to be time-outs.
      {"COM1:2400,N,8,1,X", 5}, {"COM1:2400,N,8,1,CS,D", 5}, {"COM1:2400,N,8,1,CS99999999999", 5},
      {"COM1:2400,N,8,1,CS65536", 5}, {"COM1:99999999999", 5},
      // Set-up gives register addresses only to these four names exactly.
      {"com1:2400", 64},      {" COM1:2400", 64},         {"COM1 :2400", 64},
  };
  for (const auto& [mode, number] : rows) {
    try {
      parse_serial_mode(mode);
      // Reached only if nothing was thrown; it records a failure without leaving the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << mode << ": accepted";
    } catch (const DoorError& e) {
      EXPECT_EQ(e.number, number) << mode;
      EXPECT_FALSE(e.detail.empty());
    }
  }
}

}  // namespace
}  // namespace bx
