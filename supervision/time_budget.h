// The caller's time budget: expiry, the warnings of the last three minutes, the sysop's
// time keys and the time-left field of the status line.
#pragma once

#include <string>

namespace bx {

struct Session;

// floor((end time - clock) / 60).
double minutes_left(Session& s);
// " 2", " 0", " 12", "-3".
std::string minutes_text(Session& s);
// The minutes text as the status line's five cells show it: boards grant 32719 minutes,
// or seconds by mistake, so a value past four digits shows as the largest that fits
// (" 9999", "-9999") rather than running into the next row.
std::string minutes_field_text(Session& s);

// Ends the session when the clock is past the end time: the item just written once more
// in light red, "Your time has expired!", the immediate exit. Both checks do nothing
// while start-up runs (the budget not yet started).
void expiry_check(Session& s, const std::string& item);

// In the last 180 seconds, warns once for every new minutes-left value, then writes the
// item again below the warning.
void warning_check(Session& s, const std::string& item);

// Has every dual output of the session run the expiry check, then the warning check, on
// the item it wrote.
void arm_time_checks(Session& s);

// The sysop's Up and Down keys: five minutes more or less, then the field refresh.
void add_time(Session& s);
void subtract_time(Session& s);

// Rewrites the time-left field (row 24, columns 76-80) when its text changed.
void time_field_refresh(Session& s);

}  // namespace bx
