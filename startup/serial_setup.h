// Turns the drop file's port, speed code and data format into register addresses, the
// connection speed text, the mode string, and an open line to the caller.
#pragma once

#include <string>

namespace bx {

struct Session;

// Sets both register addresses, the port speed setting and the connection speed text,
// runs the colour set-up and opens the line with the mode string.
void setup_serial_line(Session& s, const std::string& port_name, double speed_code,
                       const std::string& data_format);

}  // namespace bx
