/*
 * Reads plx.dev into trimmed lines, picks one by port number and splits it into a device and its
 * words. serial_device goes through device_words, and the file is read afresh on each call.
 * described_line then lays those words over a line source.
 */
#include "startup/device_file.h"

#include <string_view>

#include "codec/serial_mode.h"
#include "files/text_files.h"
#include "ground/errors.h"

namespace bx {
namespace {

constexpr std::size_t kDevFileLimit = 64 * 1024;

std::string trim(std::string_view t) {
  std::size_t b = t.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = t.find_last_not_of(" \t");
  return std::string(t.substr(b, e - b + 1));
}

}  // namespace

std::vector<std::string> device_lines(FileSystem& fs) {
  std::string bytes;
  // Read as every board file is, so a FIFO or a device here fails (75) rather than
  // blocking the read or never ending; a huge file would fill memory (14).
  try {
    bytes = read_file(fs, kDeviceFile, kDevFileLimit);
  } catch (const DoorError& e) {
    // Only a missing file counts as no lines; other failures go on to the caller.
    if (e.number == err::kFileNotFound) return {};
    throw;
  }
  std::vector<std::string> lines;
  for (const std::string& line : split_text_lines(bytes)) lines.push_back(trim(line));
  return lines;
}

std::string serial_device(FileSystem& fs, int port) { return device_words(fs, port).device; }

DeviceWords device_words(FileSystem& fs, int port) {
  DeviceWords fallback{"stdio"};
  const std::vector<std::string> lines = device_lines(fs);
  if (port < 1 || static_cast<std::size_t>(port) > lines.size()) return fallback;
  const std::string& line = lines[static_cast<std::size_t>(port - 1)];
  if (line.find('\0') != std::string::npos)
    throw DoorError{err::kBadName, "plx.dev line " + std::to_string(port) + ": a NUL byte in the device name"};
  DeviceWords w = split_device_words(line);
  // A line of words alone, such as "utf8", gets stdio here and keeps its words.
  if (w.device.empty()) w.device = fallback.device;
  return w;
}

int port_of_mode(const std::string& mode) {
  try {
    return parse_serial_mode(mode).port;
  } catch (const DoorError&) {
    return 0;
  }
}

LineSource described_line(const DeviceWords& words, LineSource from) {
  if (from.kind == LineSource::Kind::kPort) from.device = words.device;
  // Any protocol but kTelnet, kUnsaid included, clears the flag, whatever from held.
  from.telnet = words.protocol == DeviceWords::Protocol::kTelnet;
  from.utf8 = words.utf8;
  return from;
}

}  // namespace bx
