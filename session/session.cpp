#include "session/session.h"

#include <exception>

#include "ground/errors.h"
#include "session/clock_text.h"

namespace bx {

FileSystem& board_files(Session& s) {
  if (s.files == nullptr) throw DoorError{err::kBadFileName, "no board files wired"};
  return *s.files;
}

namespace {

// Days since the session's first reading, in seconds.
double days_in_seconds(Session& s, const ClockReading& r) {
  long day = day_number(r);
  if (!s.clock_started) {
    s.start_day = day;
    s.clock_started = true;
  }
  return static_cast<double>(day - s.start_day) * 86400.0;
}

}  // namespace

double now(Session& s) {
  ClockReading r = s.dev.clock.now();
  return days_in_seconds(s, r) + seconds_since_midnight(r);
}

double exact_now(Session& s) {
  ClockReading r = s.dev.clock.now();
  return days_in_seconds(s, r) + r.hour * 3600.0 + r.minute * 60.0 + r.second + r.hundredths / 100.0;
}

LocationGuard::LocationGuard(Session& s, int location)
    : s_(s), saved_(s.location), exceptions_(std::uncaught_exceptions()) {
  s.location = location;
}

LocationGuard::~LocationGuard() {
  // A failure leaves the location of the failing step for the fatal error handler.
  if (std::uncaught_exceptions() == exceptions_) s_.location = saved_;
}

}  // namespace bx
