// Turns the drop file's port, speed code and data format into register addresses, the
// connection speed text, the mode string, and an open line to the caller.
#pragma once

#include <string>

#include "ground/services.h"

namespace bx {

struct Session;

// Sets both register addresses, the port speed setting and the connection speed text,
// runs the colour set-up and opens the line with the mode string.
void setup_serial_line(Session& s, const std::string& port_name, double speed_code,
                       const std::string& data_format);

// For a line the board handed over (DOOR32.SYS): the line counts as COM1 for its
// register addresses, the caller's speed text is the drop file's own, the colour set-up
// runs and the line is opened from the source with 8 data bits, no parity.
void setup_handed_over_line(Session& s, const LineSource& source, const std::string& speed_text);

// The caller's speed for a drop-file speed code: 0 "2400", 1 "300", 2 "1200", 3 "9600",
// 4 "19200"; empty for any other value.
std::string caller_speed_text(double speed_code);

// The mode string for the line: port, a colon, the speed, then ",E,7,1,CS,DS,CD" for the
// data format "7", ",N,8,1,CS,DS,CD" for "8" and nothing for anything else (the line's
// own defaults then apply).
std::string mode_string(const std::string& port_name, const std::string& speed,
                        const std::string& data_format);

}  // namespace bx
