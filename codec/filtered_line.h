// The filters a caller's line may have over the line beneath it: telnet (the connection
// speaks the telnet protocol) and UTF-8 (the caller's terminal shows UTF-8, not CP437).
// Chosen once when the line opens, from the words after the device in plx.dev; the
// session and the booth see only a SerialLine, whatever is stacked in it.
//
// Going out, the door's CP437 bytes become UTF-8, then byte 255 is doubled for telnet;
// coming in, telnet commands are taken out (and answered on the line beneath), then
// UTF-8 becomes CP437 again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/telnet_codec.h"
#include "codec/utf8_codec.h"
#include "ground/services.h"

namespace bx {

struct LineFilters {
  bool telnet = false;
  bool utf8 = false;
  bool operator==(const LineFilters&) const = default;
};

class FilteredLine : public SerialLine {
 public:
  explicit FilteredLine(SerialLine& inner) : inner_(inner) {}

  // Opens the line beneath, then stacks the filters the source's words ask for; a telnet
  // line sends its opening requests at once (they go out with the first flush).
  using SerialLine::open;
  void open(const std::string& mode, const LineSource& source) override;
  void write(std::string_view bytes, bool line_end) override;
  bool flush() override { return inner_.flush(); }
  std::size_t unsent() const override { return inner_.unsent(); }
  std::size_t gather_limit() const override { return inner_.gather_limit(); }
  int output_fd() const override { return inner_.output_fd(); }
  int poll_interval_ms() const override { return inner_.poll_interval_ms(); }
  // Takes the line beneath's bytes through the filters only as the door reads, until one
  // byte of the caller's comes out (so it counts at most that one: ask again after
  // reading it): the rest stays beneath, which reads the device a buffer at a time, so a
  // caller who floods the line neither fills memory nor costs a system call per byte,
  // and keys sent just before a hang-up are read before it is believed, as on a line
  // without filters. Answers to telnet negotiation go out on the line beneath.
  int bytes_waiting() override;
  std::uint8_t read_byte() override;
  // The line beneath's; with DCD while a byte counted as waiting has not been read.
  int read_modem_status(int address) override;
  int read_modem_control(int address) override { return inner_.read_modem_control(address); }
  void write_modem_control(int address, int value) override { inner_.write_modem_control(address, value); }
  void close() override { inner_.close(); }
  bool is_open() const override { return inner_.is_open(); }
  int input_fd() const override { return inner_.input_fd(); }

  const LineFilters& filters() const { return filters_; }

 private:
  bool filtered() const { return telnet_.has_value() || utf8_.has_value(); }

  SerialLine& inner_;
  LineFilters filters_;
  std::optional<TelnetCodec> telnet_;
  std::optional<Utf8Codec> utf8_;
  std::string inbuf_;  // the filters' output for the last byte taken from beneath
  std::size_t inpos_ = 0;
};

}  // namespace bx
