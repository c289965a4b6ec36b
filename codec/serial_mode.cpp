#include "codec/serial_mode.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "ground/errors.h"
#include "ground/text.h"

namespace bx {
namespace {

// The speeds a mode string may name, in bits per second.
constexpr int kSpeeds[] = {75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200};

std::string trim(std::string_view t) {
  std::size_t b = t.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = t.find_last_not_of(" \t");
  return std::string(t.substr(b, e - b + 1));
}

// The value of a field of plain digits, or -1 for anything else (a sign, a blank, an
// empty field, or more than six digits, which no speed or time-out has).
int digits_value(std::string_view t) {
  if (t.empty() || t.size() > 6 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  int v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  return v;
}

[[noreturn]] void bad_mode(const std::string& mode, const std::string& why) {
  throw DoorError{err::kInvalidArgument, "mode string \"" + mode + "\": " + why};
}

}  // namespace

SerialMode parse_serial_mode(const std::string& mode) {
  std::string m = upper_ascii(mode);
  std::size_t colon = m.find(':');
  // The port exactly as the door names it: a drop file's "com1" or "COM1 " gets no
  // register addresses at set-up, so the line must not open for it either.
  std::string port = mode.substr(0, colon);
  if (colon == std::string::npos || port.size() != 4 || !port.starts_with("COM") || port[3] < '1' ||
      port[3] > '4')
    throw DoorError{err::kBadName, "mode string \"" + mode + "\": no such port (COM1 to COM4)"};

  std::vector<std::string> fields;
  std::string_view rest = std::string_view(m).substr(colon + 1);
  for (;;) {
    std::size_t comma = rest.find(',');
    fields.push_back(trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  SerialMode r;
  r.port = port[3] - '0';
  const std::string& speed = fields[0];
  if (!speed.empty()) {
    int bps = digits_value(speed);
    if (std::none_of(std::begin(kSpeeds), std::end(kSpeeds), [bps](int s) { return s == bps; }))
      bad_mode(mode, "speed " + speed + " is not one of 75 to 19200");
    r.speed = bps;
  }
  std::string parity = fields.size() > 1 ? fields[1] : "";
  if (!parity.empty()) {
    if (parity != "E" && parity != "O" && parity != "N") bad_mode(mode, "parity must be E, O or N");
    r.parity = parity[0];
  }
  std::string data = fields.size() > 2 ? fields[2] : "";
  if (!data.empty()) {
    if (data.size() != 1 || data[0] < '5' || data[0] > '8') bad_mode(mode, "data bits must be 5 to 8");
    r.data_bits = data[0] - '0';
  }
  std::string stop = fields.size() > 3 ? fields[3] : "";
  if (stop.empty()) r.stop_bits = r.speed <= 110 ? 2 : 1;
  else if (stop == "1" || stop == "2") r.stop_bits = stop[0] - '0';
  else bad_mode(mode, "stop bits must be 1 or 2");

  for (std::size_t i = 4; i < fields.size(); ++i) {
    const std::string& opt = fields[i];
    if (opt.empty()) continue;
    // A name and an optional number: CS, DS500. A field too short for a name is no option.
    std::string_view name = std::string_view(opt).substr(0, 2);
    std::string_view number = std::string_view(opt).substr(name.size());
    int ms = number.empty() ? 0 : digits_value(number);
    if ((name != "CS" && name != "DS" && name != "CD") || ms < 0) bad_mode(mode, "unknown option " + opt);
    if (ms > 65535) bad_mode(mode, "time-out " + std::string(number) + " is above 65535");
    // A CD time-out is accepted but the door watches the carrier itself; the driver
    // never fails because DCD is down.
    if (name == "CS") r.cts_ms = ms;
    if (name == "DS") r.dsr_ms = ms;
  }
  return r;
}

}  // namespace bx
