/*
 * Checks the rounding and its carry in clock text and seconds from one table, then the session's
 * time scale over midnight.
 */
#include "session/clock_text.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace bx {
namespace {

TEST(ClockText, SecondsRoundFromHundredthsAndCarry) {
  struct Case {
    ClockReading r;
    const char* text;
    double seconds;
  } cases[] = {
      {{1994, 12, 21, 14, 5, 33, 49}, "14:05:33", 50733},
      {{1994, 12, 21, 14, 5, 33, 50}, "14:05:34", 50734},
      {{1994, 12, 21, 14, 59, 59, 99}, "15:00:00", 54000},
      {{1994, 12, 21, 23, 59, 59, 50}, "24:00:00", 86400},
      {{1994, 12, 21, 0, 0, 0, 0}, "00:00:00", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_text(c.r), c.text);
    EXPECT_EQ(seconds_since_midnight(c.r), c.seconds) << c.text;
  }
  EXPECT_EQ(date_text({1994, 12, 21, 0, 0, 0, 0}), "12-21-1994");
  EXPECT_EQ(date_text({2027, 1, 2, 0, 0, 0, 0}), "01-02-2027");
}

TEST(SessionClock, CarriesAcrossMidnight) {
  test::Rig rig;
  rig.clock.set(23, 59, 0);
  // This first reading fixes the session's start day, so it has to come before the clock advances.
  double start = now(rig.s);
  rig.clock.advance(120);  // 00:01:00 the next day
  EXPECT_EQ(rig.clock.reading.day, 22);
  // From 23:59:00, 86340, to one day plus 60 seconds, 86460, is 120.
  EXPECT_EQ(now(rig.s) - start, 120);
}

}  // namespace
}  // namespace bx
