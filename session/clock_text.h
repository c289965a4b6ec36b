// The door's time scale: the clock text, the date text and seconds since midnight.
#pragma once

#include <string>

#include "ground/services.h"

namespace bx {

// The reading with its seconds rounded from the hundredths (50 and more count as the
// next second, carrying into minutes and hours, so 23:59:59.50 becomes 24:00:00).
ClockReading rounded(const ClockReading& r);

// hh:mm:ss, 24-hour, of the rounded reading.
std::string clock_text(const ClockReading& r);

// mm-dd-yyyy.
std::string date_text(const ClockReading& r);

// hh * 3600 + mm * 60 + ss of the clock text (so up to 86,400).
double seconds_since_midnight(const ClockReading& r);

// Days since 1970-01-01 of the reading's date, to carry a time scale across midnight.
long day_number(const ClockReading& r);

}  // namespace bx
