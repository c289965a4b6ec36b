#include "codec/filtered_line.h"

#include <cstdint>
#include <utility>

#include "ground/errors.h"

namespace bx {
namespace {

constexpr int kCarrierDetect = 0x80;  // bit 7 of the modem status register

}  // namespace

void FilteredLine::open(const std::string& mode, const LineSource& source) {
  inner_.open(mode, source);
  // Plain bytes unless plx.dev says `telnet`, a socket handed over included: today's
  // boards keep the caller's telnet session themselves and give a socket door a plain
  // connection back to them, where the door's own negotiation would reach the caller's
  // screen as stray characters and a byte 255 of the art would arrive twice.
  filters_ = {source.telnet, source.utf8};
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
