// The mode string that opens the caller's line, taken apart: "COMn:speed,parity,data,
// stop,options...". A pure parser, shared by the Linux line and the tests.
#pragma once

#include <string>

namespace bx {

// A mode string taken apart: "COMn:speed,parity,data,stop,options...".
struct SerialMode {
  int port = 0;         // 1..4
  int speed = 300;      // bits per second; an empty speed is 300
  char parity = 'E';    // 'E', 'O' or 'N'
  int data_bits = 7;    // 5..8
  int stop_bits = 1;    // 1 or 2; 2 by default at 110 bits per second and below
  int cts_ms = 1000;    // how long the open and every send wait for CTS; CS alone is 0
  int dsr_ms = 1000;    // the same for DSR (DS)
};

// Throws DoorError 64 for a port other than COM1 to COM4 (in capitals, nothing around
// it) and 5 for a speed outside 75 110 150 300 600 1200 1800 2400 4800 9600 19200 or any
// other bad field; the fields after the colon may be in any case.
SerialMode parse_serial_mode(const std::string& mode);

}  // namespace bx
