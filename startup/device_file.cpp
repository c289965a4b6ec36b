#include "startup/device_file.h"

#include <algorithm>
#include <string_view>
#include <vector>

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


bool blank(char c) { return c == ' ' || c == '\t'; }

// A word meant as one of the door's that is not one: a known word in another case,
// known words joined by punctuation ("telnet,utf8"). A path (with a slash) never is.
bool meant_as_word(std::string_view token) {
  if (token.find('/') != std::string_view::npos) return false;
  std::string lower;
  for (char c : token) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* word : {"telnet", "raw", "utf", "address"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The blank-separated tokens of text, in order.
std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && blank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !blank(text[end])) ++end;
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

DeviceWords split_device_words(std::string_view line) {
  DeviceWords w;
  bool telnet = false, raw = false;
  std::vector<std::string> unknown;  // from the end of the line
  for (;;) {
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    std::size_t start = line.size();
    while (start > 0 && !blank(line[start - 1])) --start;
    std::string_view word = line.substr(start);
    if (word == "telnet") telnet = true;
    else if (word == "raw") raw = true;
    else if (word == "utf8") w.utf8 = true;
    else if (word == "address") w.address = true;
    else if (!word.empty() && start > 0 && meant_as_word(word)) unknown.emplace_back(word);
    else break;
    line.remove_suffix(word.size());
  }
  if (telnet && raw) throw DoorError{err::kBadName, "plx.dev: a line is either telnet or raw, not both"};
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  std::reverse(unknown.begin(), unknown.end());
  // stdio takes no words of its own, and a line of words alone has no device.
  std::vector<std::string> rest = tokens_of(line);
  const bool after_stdio = rest.size() > 1 && rest.front() == "stdio";
  const bool words_alone = !rest.empty() && rest.front() != "stdio" &&
                           std::all_of(rest.begin(), rest.end(), [](const std::string& t) { return meant_as_word(t); });
  if (after_stdio || words_alone) {
    w.device = after_stdio ? "stdio" : "";
    rest.erase(rest.begin(), rest.begin() + (after_stdio ? 1 : 0));
    unknown.insert(unknown.begin(), rest.begin(), rest.end());
  } else {
    w.device = std::string(line);
  }
  w.unknown = std::move(unknown);
  w.protocol = telnet ? DeviceWords::Protocol::kTelnet : raw ? DeviceWords::Protocol::kRaw : DeviceWords::Protocol::kUnsaid;
  return w;
}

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
