#include "startup/serial_setup.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "dialogue/dual_output.h"
#include "files/posix_file_system.h"
#include "files/small_file.h"
#include "files/text_files.h"
#include "ground/text.h"
#include "session/session.h"
#include "startup/caller_address.h"
#include "startup/device_file.h"
#include "startup/reported.h"
#include "supervision/fatal_error.h"

namespace bx {

namespace {

// What plx.dev says of the line the mode string opens; words it does not know are told
// to the sysop, since they change nothing.
LineSource line_of_mode(Session& s, const std::string& mode, LineSource from = {}) {
  CallFacts& call = s.learn_call();
  const int port = port_of_mode(mode);
  if (port == 0) return from;
  PosixFileSystem here;  // a session wired without board files reads the current directory's
  const DeviceWords words = device_words(s.files != nullptr ? *s.files : here, port);
  if (!words.unknown.empty()) report_unknown_device_words(s, port, words.unknown);
  if (words.address) {
    // A telnet service has no board to tell its callers apart: each address votes once.
    if (const auto name = caller_address(std::getenv("REMOTE_ADDR"), STDIN_FILENO)) call.user_name = *name;
    else
      log_startup_problem(s, "plx.dev:" + std::to_string(port) +
                                 ": the caller's address is not known (REMOTE_ADDR is not set and the door's "
                                 "stdin is no network connection), so \"address\" changes nothing and the drop "
                                 "file's name stands");
  }
  return described_line(words, from);
}

// A register address from a port definition line; the address is only a token for the
// line's register operations, so anything out of range simply counts as 0.
int address_value(const std::string& line) {
  double v = numeric_value(line);
  if (!std::isfinite(v) || v < 0 || v > 65535) return 0;
  return static_cast<int>(v);
}

}  // namespace

std::string caller_speed_text(double speed_code) {
  if (speed_code == 0) return "2400";
  if (speed_code == 1) return "300";
  if (speed_code == 2) return "1200";
  if (speed_code == 3) return "9600";
  if (speed_code == 4) return "19200";
  return "";
}

std::string mode_string(const std::string& port_name, const std::string& speed,
                        const std::string& data_format) {
  std::string options;
  if (data_format == "7") options = ",E,7,1,CS,DS,CD";
  else if (data_format == "8") options = ",N,8,1,CS,DS,CD";
  return port_name + ":" + speed + options;
}

void setup_serial_line(Session& s, const std::string& port_name, double speed_code,
                       const std::string& data_format) {
  CallFacts& call = s.learn_call();
  call.port_name = port_name;
  std::string def_file;
  if (port_name == "COM3") def_file = "COM3.DEF";
  else if (port_name == "COM4") def_file = "COM4.DEF";
  if (!def_file.empty()) {
    TextReader in(def_file, reported(s, def_file, "definition of " + port_name + "'s registers",
                                     [&] { return read_small_file(board_files(s), def_file); }));
    call.mcr_address = address_value(in.read_line());
    call.msr_address = address_value(in.read_line());
  }
  if (port_name == "COM1") {
    call.mcr_address = 1020;
    call.msr_address = 1022;
  } else if (port_name == "COM2") {
    call.mcr_address = 764;
    call.msr_address = 766;
  }

  std::string caller_speed = caller_speed_text(speed_code);
  call.port_speed = upper_ascii(call.port_speed);
  if (call.port_speed == "NO") call.port_speed = caller_speed;
  colour_setup(s);
  call.speed_text = caller_speed;
  const std::string mode = mode_string(port_name, call.port_speed, data_format);
  s.line.open(mode, line_of_mode(s, mode));
}

void setup_handed_over_line(Session& s, const LineSource& source, const std::string& speed_text) {
  CallFacts& call = s.learn_call();
  call.port_name = "COM1";
  call.mcr_address = 1020;
  call.msr_address = 1022;
  call.port_speed = upper_ascii(call.port_speed);
  if (call.port_speed == "NO") call.port_speed = speed_text;
  colour_setup(s);
  call.speed_text = speed_text;
  // The board set the line's speed; the mode only asks for 8 bits without parity.
  const std::string mode = mode_string("COM1", "", "8");
  s.line.open(mode, line_of_mode(s, mode, source));
}

}  // namespace bx
