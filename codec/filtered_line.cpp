#include "codec/filtered_line.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ground/errors.h"

namespace bx {
namespace {

constexpr int kCarrierDetect = 0x80;  // bit 7 of the modem status register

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

FilteredLine::FilteredLine(SerialLine& inner, std::function<LineFilters()> filters_of)
    : inner_(inner), filters_of_(std::move(filters_of)) {}

void FilteredLine::open(const std::string& mode, const LineSource& source) {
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
  if (line_end) out += '\r';
  if (utf8_) out = Utf8Codec::encode(out);
  if (telnet_) out = TelnetCodec::encode(out);
  inner_.write(out, false);
}

int FilteredLine::bytes_waiting() {
  if (!filtered()) return inner_.bytes_waiting();
  // A byte of the line beneath at a time, until a byte of the caller's comes out of the
  // filters (none gives more than one): what is not decoded yet stays beneath, where it
  // counts as input before a hang-up just as on a line without filters, and a hang-up
  // is found where it would be found there.
  while (inpos_ == inbuf_.size() && inner_.bytes_waiting() > 0) {
    std::string data(1, static_cast<char>(inner_.read_byte()));
    if (telnet_) {
      TelnetEvents e = telnet_->feed(data);
      if (!e.send.empty()) inner_.write(e.send, false);
      data = std::move(e.data);
    }
    if (utf8_ && !data.empty()) data = utf8_->decode(data);
    inbuf_ = std::move(data);
    inpos_ = 0;
  }
  return static_cast<int>(inbuf_.size() - inpos_);
}

std::uint8_t FilteredLine::read_byte() {
  if (!filtered()) return inner_.read_byte();
  if (inpos_ == inbuf_.size()) bytes_waiting();
  if (inpos_ == inbuf_.size()) throw DoorError{err::kDeviceIO, "read: no byte waiting"};
  return static_cast<std::uint8_t>(inbuf_[inpos_++]);
}

int FilteredLine::read_modem_status(int address) {
  const int status = inner_.read_modem_status(address);
  // A byte counted as waiting came before any hang-up the line beneath has seen since.
  return inpos_ < inbuf_.size() ? status | kCarrierDetect : status;
}

}  // namespace bx
