// plx.dev: the device of each port (line k names COMk) and the words after it that say
// what the caller's line is (telnet, raw, utf8, address). One reader for the door's start-up and
// the sysop's board check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codec/filtered_line.h"
#include "files/file_system.h"
#include "ground/services.h"

namespace bx {

inline constexpr const char* kDeviceFile = "plx.dev";

// A plx.dev line taken apart: the device, then the words after it in any order:
// `telnet` or `raw` (a socket with or without the telnet protocol), `utf8`, and
// `address` (the caller is known by the connection's address, not the drop file's name).
struct DeviceWords {
  enum class Protocol { kUnsaid, kTelnet, kRaw };
  std::string device;  // "" when the line holds only words
  Protocol protocol = Protocol::kUnsaid;
  bool utf8 = false;
  // Words the door does not know ("TELNET", "telnet,utf8"), in line order: they change
  // nothing, and the door and the board check name them so that the sysop learns why.
  std::vector<std::string> unknown = {};
  bool address = false;
  bool operator==(const DeviceWords&) const = default;
};

// Words are taken from the end of the line while they are words, so a device path with
// blanks in it stays whole. A word is unknown when it is meant as one but is not one
// (another case, words joined by a comma, anything after `stdio`, a line of such words
// alone); a path never is. Throws DoorError 64 for `telnet` and `raw` on one line.
DeviceWords split_device_words(std::string_view line);

// The lines of plx.dev among the board's files, blanks around each taken off; none when
// there is no plx.dev. Throws 75 when it is not an ordinary file, 14 when it is larger
// than 64 KiB.
std::vector<std::string> device_lines(FileSystem& fs);

// The device of COMn: line n of plx.dev among the board's files when it is there and
// not blank, else "stdio", the door's own standard input and output, which is where
// boards on Linux put their callers. plx.dev may end its lines with CR LF, LF or CR.
// Throws 75 when plx.dev is not an ordinary file, 14 when it is larger than 64 KiB, 64
// for a device name with a NUL byte in it.
std::string serial_device(FileSystem& fs, int port);
// The same device with the words after it on its line (telnet, raw, utf8, address).
DeviceWords device_words(FileSystem& fs, int port);

// The port (1 to 4) a mode string opens, read by the line's own parser; 0 for a mode
// string the line will refuse, which reads no plx.dev.
int port_of_mode(const std::string& mode);

// The line of COMn as plx.dev describes it, on top of where it comes from (a port, or
// what a board hands over, which takes only the words, never the device).
LineSource described_line(const DeviceWords& words, LineSource from = {});

}  // namespace bx
