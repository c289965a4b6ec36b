/*
 * Puts optional telnet and UTF-8 conversion between the door and a serial line. Opening fetches
 * the wanted filters and builds a fresh codec for each; while filtered() is false, calls go
 * straight to the inner line. Output is UTF-8 encoded first and telnet encoded last, and input is
 * undone in reverse order into the buffer that read_byte serves.
 */
#include "platform/filtered_line.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "terminal/errors.h"

namespace bx {
namespace {

constexpr std::size_t kInputBuffer = 4096;

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Words are taken from the end, so blanks inside a device name survive: "my port utf8 telnet"
// gives device "my port" with both filters. The first unknown word ends the scan, as does the
// empty word of a used-up line.
DeviceWords split_device_words(std::string_view line) {
  DeviceWords w;
  bool telnet = false, raw = false;
  for (;;) {
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    std::size_t start = line.size();
    while (start > 0 && !blank(line[start - 1])) --start;
    std::string_view word = line.substr(start);
    if (word == "telnet") telnet = true;
    else if (word == "raw") raw = true;
    else if (word == "utf8") w.utf8 = true;
    else break;
    line.remove_suffix(word.size());
  }
  if (telnet && raw) throw DoorError{err::kBadName, "plx.dev: a line is either telnet or raw, not both"};
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  w.device = std::string(line);
  w.protocol = telnet ? DeviceWords::Protocol::kTelnet : raw ? DeviceWords::Protocol::kRaw : DeviceWords::Protocol::kUnsaid;
  return w;
}

FilteredLine::FilteredLine(SerialLine& inner, std::function<LineFilters()> filters_of)
    : inner_(inner), filters_of_(std::move(filters_of)) {}

void FilteredLine::open(const std::string& mode, const LineSource& source) {
  // Opened first: LinuxSerialLine settles its filters in open and drops writes while closed, which
  // would lose the telnet start bytes.
  inner_.open(mode, source);
  filters_ = filters_of_ ? filters_of_() : LineFilters{};
  telnet_.reset();
  utf8_.reset();
  inbuf_.clear();
  inpos_ = 0;
  if (filters_.utf8) utf8_.emplace();
  if (filters_.telnet) {
    telnet_.emplace();
    inner_.write(telnet_->start(), false);
  }
}

void FilteredLine::write(std::string_view bytes, bool line_end) {
  if (!filtered()) return inner_.write(bytes, line_end);
  std::string out(bytes);
  // Added before encoding, with false passed below, so the return goes through the codecs too.
  if (line_end) out += '\r';
  if (utf8_) out = Utf8Codec::encode(out);
  if (telnet_) out = TelnetCodec::encode(out);
  inner_.write(out, false);
}

int FilteredLine::bytes_waiting() {
  if (!filtered()) return inner_.bytes_waiting();
  if (inpos_ == inbuf_.size()) {
    inbuf_.clear();
    inpos_ = 0;
  }
  std::size_t held = inbuf_.size() - inpos_;
  // Only once what was taken has been served: asking the line beneath for every byte
  // would cost a system call per byte of a flood.
  if (held == 0) {
    std::size_t n = std::min(static_cast<std::size_t>(std::max(inner_.bytes_waiting(), 0)), kInputBuffer);
    std::string raw;
    raw.reserve(n);
    for (std::size_t i = 0; i < n; ++i) raw += static_cast<char>(inner_.read_byte());
    if (telnet_) {
      TelnetEvents e = telnet_->feed(raw);
      // Goes to the inner line directly, since write() would encode the reply as if it were data.
      if (!e.send.empty()) inner_.write(e.send, false);
      raw = std::move(e.data);
    }
    if (utf8_) raw = utf8_->decode(raw);
    inbuf_.erase(0, inpos_);
    inpos_ = 0;
    inbuf_ += raw;
  }
  return static_cast<int>(inbuf_.size() - inpos_);
}

std::uint8_t FilteredLine::read_byte() {
  if (!filtered()) return inner_.read_byte();
  // Called for its refill; the buffer can stay empty when the codecs yield no data.
  if (inpos_ == inbuf_.size()) bytes_waiting();
  if (inpos_ == inbuf_.size()) throw DoorError{err::kDeviceIO, "read: no byte waiting"};
  return static_cast<std::uint8_t>(inbuf_[inpos_++]);
}

}  // namespace bx
