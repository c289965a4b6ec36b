// The telnet protocol of a caller's connection (RFC 854, 856, 857, 858), as a codec that
// does no I/O: feed() takes the bytes that arrived and gives back the caller's data with
// every command taken out, and the answers to send back; encode() doubles byte 255 in
// what the door sends. The line that owns the codec moves the bytes.
//
// The door asks for BINARY both ways and offers ECHO and SUPPRESS-GO-AHEAD, so that a
// plain client sends one key at a time and 8-bit CP437 passes. Every other option is
// refused. Option states follow RFC 1143: a request that changes nothing gets no answer,
// and a refusal is sent once per option, so neither a negotiation loop nor a flood of
// requests can make the door send without end. A subnegotiation is skipped whole however
// long it runs, and nothing of it is kept. Line ends (CR NUL, CR LF) pass as the client
// sent them: the door's key reading makes each one Enter, on a telnet line as on any.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

namespace telnet {
inline constexpr std::uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253,
                              kDont = 254, kIac = 255;
inline constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;
}  // namespace telnet

struct TelnetEvents {
  std::string data;  // the caller's bytes
  std::string send;  // answers to negotiation, to go out as they are (not encoded)
};

class TelnetCodec {
 public:
  // The door's opening requests; the codec then waits for their answers, but nothing
  // depends on them coming.
  std::string start();
  TelnetEvents feed(std::string_view bytes);
  static std::string encode(std::string_view data);

 private:
  enum class Parse { kData, kIac, kOption, kSubnegotiation, kSubnegotiationIac };
  // One side of an option: RFC 1143's states without the queue (the door never changes
  // its mind about an option).
  enum class Q : std::uint8_t { kNo, kYes, kWantYes };
  struct Side {
    Q state = Q::kNo;
    bool refused = false;  // a refusal has been sent once
  };

  void command(std::uint8_t byte, TelnetEvents& out);
  void negotiate(std::uint8_t verb, std::uint8_t option, std::string& send);

  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  std::array<Side, 256> us_{};   // options the door performs (WILL/WONT from the door)
  std::array<Side, 256> him_{};  // options the client performs (DO/DONT from the door)
};

}  // namespace bx
