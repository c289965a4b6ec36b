/*
 * Turns a clock reading into text, seconds and a day count; clock_text and seconds_since_midnight
 * both go through rounded, so they agree on the second.
 */
#include "session/clock_text.h"

#include <chrono>
#include <cstdio>

namespace bx {

ClockReading rounded(const ClockReading& r) {
  ClockReading o = r;
  if (o.hundredths >= 50) {
    o.second += 1;
    if (o.second >= 60) { o.second -= 60; o.minute += 1; }
    if (o.minute >= 60) { o.minute -= 60; o.hour += 1; }
  }
  o.hundredths = 0;
  return o;
}

std::string clock_text(const ClockReading& r) {
  ClockReading o = rounded(r);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", o.hour % 100, o.minute % 100, o.second % 100);
  return buf;
}

std::string date_text(const ClockReading& r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", r.month % 100, r.day % 100, r.year % 10000);
  return buf;
}

double seconds_since_midnight(const ClockReading& r) {
  ClockReading o = rounded(r);
  return o.hour * 3600.0 + o.minute * 60.0 + o.second;
}

long day_number(const ClockReading& r) {
  using namespace std::chrono;
  year_month_day ymd{year{r.year}, month{static_cast<unsigned>(r.month)}, day{static_cast<unsigned>(r.day)}};
  // The date is taken unrounded: at 23:59:59.50 the day stays the same while the seconds give
  // 86400, so day and seconds added together run on without a jump.
  return sys_days{ymd}.time_since_epoch().count();
}

}  // namespace bx
