#include "codec/telnet_codec.h"

namespace bx {
namespace {

using namespace telnet;

enum class Want { kRefuse, kAccept, kOffer };

struct OptionRow {
  std::uint8_t option;
  Want us;   // the door performing the option
  Want him;  // the client performing it
};

// The client must not echo (the door does), and both sides pass 8 bits untouched.
constexpr OptionRow kOptions[] = {
    {kBinary, Want::kOffer, Want::kOffer},
    {kEcho, Want::kOffer, Want::kRefuse},
    {kSuppressGoAhead, Want::kOffer, Want::kAccept},
};

constexpr OptionRow row_of(std::uint8_t option) {
  for (const OptionRow& r : kOptions)
    if (r.option == option) return r;
  return {option, Want::kRefuse, Want::kRefuse};
}

void put(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::start() {
  std::string out;
  for (const OptionRow& r : kOptions) {
    if (r.him == Want::kOffer && him_[r.option].state == Q::kNo) {
      him_[r.option].state = Q::kWantYes;
      put(out, kDo, r.option);
    }
    if (r.us == Want::kOffer && us_[r.option].state == Q::kNo) {
      us_[r.option].state = Q::kWantYes;
      put(out, kWill, r.option);
    }
  }
  return out;
}

std::string TelnetCodec::encode(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t pos = 0;;) {
    std::size_t iac = data.find(static_cast<char>(kIac), pos);
    out.append(data.substr(pos, iac == std::string_view::npos ? iac : iac + 1 - pos));
    if (iac == std::string_view::npos) return out;
    out += static_cast<char>(kIac);
    pos = iac + 1;
  }
}

TelnetEvents TelnetCodec::feed(std::string_view bytes) {
  TelnetEvents out;
  out.data.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<std::uint8_t>(ch);
    switch (parse_) {
      case Parse::kData:
        if (b == kIac) parse_ = Parse::kIac;
        else out.data += static_cast<char>(b);
        break;
      case Parse::kIac:
        command(b, out);
        break;
      case Parse::kOption:
        negotiate(verb_, b, out.send);
        parse_ = Parse::kData;
        break;
      case Parse::kSubnegotiation:
        if (b == kIac) parse_ = Parse::kSubnegotiationIac;
        break;
      case Parse::kSubnegotiationIac:
        // IAC SE ends it and IAC IAC is a 255 inside it; any other command ends it too,
        // so that a broken subnegotiation cannot swallow the rest of the call.
        if (b == kSe) parse_ = Parse::kData;
        else if (b == kIac) parse_ = Parse::kSubnegotiation;
        else command(b, out);
        break;
    }
  }
  return out;
}

// The byte after an IAC.
void TelnetCodec::command(std::uint8_t b, TelnetEvents& out) {
  parse_ = Parse::kData;
  if (b == kIac) {
    out.data += static_cast<char>(b);
  } else if (b == kSb) {
    parse_ = Parse::kSubnegotiation;
  } else if (b >= kWill && b <= kDont) {
    verb_ = b;
    parse_ = Parse::kOption;
  }
  // Any other command (NOP, GA, AYT, BRK, IP, ...) means nothing to the door.
}

void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option, std::string& send) {
  bool about_us = verb == kDo || verb == kDont;
  bool enable = verb == kDo || verb == kWill;
  Side& side = about_us ? us_[option] : him_[option];
  OptionRow row = row_of(option);
  bool accept = (about_us ? row.us : row.him) != Want::kRefuse;
  std::uint8_t yes = about_us ? kWill : kDo, no = about_us ? kWont : kDont;
  if (enable) {
    if (side.state == Q::kWantYes) {
      side.state = Q::kYes;  // the answer to our own request
    } else if (side.state == Q::kNo && accept) {
      side.state = Q::kYes;
      put(send, yes, option);
    } else if (side.state == Q::kNo && !side.refused) {
      side.refused = true;
      put(send, no, option);
    }
  } else {
    if (side.state == Q::kYes) put(send, no, option);
    side.state = Q::kNo;  // from kWantYes: our request was refused, and needs no answer
  }
}

}  // namespace bx
