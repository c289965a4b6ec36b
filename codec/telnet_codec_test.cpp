/*
 * Feeds hand-built telnet bytes to a codec and compares the caller's data and the answers that
 * come out. Most behaviour sits in a table whose inputs each run twice on fresh codecs, once whole
 * and once a byte at a time, so parsing state has to survive between feed() calls. Separate tests
 * cover the opening requests, a flood of toggles, and encoding followed by decoding.
 */
#include "codec/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bx {
namespace {

using namespace telnet;

// Takes ints so that values above 127 need no cast at the call, and appends one by one so that a 0
// is kept: cmd(kDo, kEcho) becomes the bytes 255, 253, 1.
std::string b(std::initializer_list<int> bytes) {
  std::string out;
  for (int v : bytes) out += static_cast<char>(v);
  return out;
}
std::string cmd(int verb, int option) { return b({kIac, verb, option}); }

const std::string kOpening = cmd(kDo, kBinary) + cmd(kWill, kBinary) + cmd(kWill, kEcho) +
                             cmd(kWill, kSuppressGoAhead);

TEST(TelnetCodec, OpeningAsksForBinaryAndOffersEchoAndSuppressGoAhead) {
  TelnetCodec codec;
  EXPECT_EQ(codec.start(), kOpening);
  EXPECT_EQ(codec.start(), "") << "each request is made once";
}

struct Case {
  const char* name;
  // Decides how a request reads: after start(), DO ECHO answers the door's offer and gets no
  // reply; on an unopened codec it is a new request and gets WILL ECHO.
  bool opened;        // start() was called first
  // A std::string, not a C string, because inputs contain NUL bytes.
  std::string input;  // what the client sends
  std::string data;   // what the door reads
  std::string send;   // what the door answers
};

// In the subnegotiation case, IAC IAC is an escaped 255 within the payload, and only the following
// IAC SE ends it. The long payload repeats 251, WILL's own value, which without an IAC before it
// is no command.
std::vector<Case> cases() {
  // Agreement to all four opening requests: WILL BINARY answers DO BINARY, and the three DOs
  // answer the three WILLs.
  const std::string all_answers = cmd(kWill, kBinary) + cmd(kDo, kBinary) + cmd(kDo, kEcho) +
                                  cmd(kDo, kSuppressGoAhead);
  return {
      {"plain bytes pass", true, "menu 7\x1b[A", "menu 7\x1b[A", ""},
      {"IAC IAC is one 255", true, b({'a', kIac, kIac, 'b', kIac, kIac}), b({'a', 255, 'b', 255}), ""},
      // The door's key reading makes each line end one Enter, on every line alike.
      {"line ends pass as the client sent them", true, b({'1', '\r', 0, '2', '\r', '\n', '3', '\n', '\r', '\r', 0}),
       b({'1', '\r', 0, '2', '\r', '\n', '3', '\n', '\r', '\r', 0}), ""},
      {"a command inside a CR NUL is taken out", true, b({'\r', kIac, 241, 0}), b({'\r', 0}), ""},
      {"answers to the opening need no reply", true, all_answers + "ok", "ok", ""},
      {"client offers: SGA accepted, ECHO refused", false,
       cmd(kWill, kSuppressGoAhead) + cmd(kWill, kEcho), "",
       cmd(kDo, kSuppressGoAhead) + cmd(kDont, kEcho)},
      {"client asks: binary, echo and SGA done", false,
       cmd(kDo, kBinary) + cmd(kDo, kEcho) + cmd(kDo, kSuppressGoAhead), "",
       cmd(kWill, kBinary) + cmd(kWill, kEcho) + cmd(kWill, kSuppressGoAhead)},
      {"unknown options refused once, however often asked", false,
       cmd(kDo, 24) + cmd(kWill, 31) + cmd(kDo, 24) + cmd(kWill, 31) + cmd(kDo, 24), "",
       cmd(kWont, 24) + cmd(kDont, 31)},
      {"a request that changes nothing gets no answer", true,
       all_answers + all_answers + cmd(kDont, 24) + cmd(kWont, 31), "", ""},
      {"a refused request needs no reply", true,
       cmd(kWont, kBinary) + cmd(kDont, kEcho) + cmd(kDo, kEcho), "",
       cmd(kWill, kEcho)},
      {"turning an option off is acknowledged once", true,
       all_answers + cmd(kDont, kEcho) + cmd(kDont, kEcho) + cmd(kWont, kBinary), "",
       cmd(kWont, kEcho) + cmd(kDont, kBinary)},
      {"subnegotiation skipped whole", true,
       "a" + b({kIac, kSb, 24, 0}) + "xterm" + b({kIac, kIac, kIac, kSe}) + "b", "ab", ""},
      {"a long subnegotiation with IAC WILL inside its payload bytes", true,
       b({kIac, kSb, 31}) + std::string(100000, '\xFB') + b({kIac, kSe}) + "z", "z", ""},
      {"a command ends a broken subnegotiation", true,
       b({kIac, kSb, 24, 'x', kIac}) + cmd(kDo, kEcho).substr(1) + "q", "q", ""},
      {"other commands vanish", true, b({'a', kIac, 241, kIac, 246, kIac, 249, kIac, 243, 'b'}), "ab", ""},
      {"a negotiation can arrive between data bytes", false, "x" + cmd(kDo, 5) + "y", "xy",
       cmd(kWont, 5)},
  };
}

TEST(TelnetCodec, DecodesWholeOrByteByByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (bool split : {false, true}) {
      SCOPED_TRACE(split ? "byte by byte" : "whole");
      // A new codec for each run, since option states and refusals already sent would change the
      // second run's answers.
      TelnetCodec codec;
      if (c.opened) codec.start();
      TelnetEvents got;
      if (split) {
        for (char ch : c.input) {
          TelnetEvents e = codec.feed(std::string_view(&ch, 1));
          got.data += e.data;
          got.send += e.send;
        }
      } else {
        got = codec.feed(c.input);
      }
      // Printed forms are compared so that a failure shows control and high bytes as readable
      // escapes.
      EXPECT_EQ(testing::PrintToString(got.data), testing::PrintToString(c.data));
      EXPECT_EQ(testing::PrintToString(got.send), testing::PrintToString(c.send));
    }
  }
}

// A client that keeps toggling an option is answered once per change, never more: the
// door's replies are bounded by what the client sends.
TEST(TelnetCodec, TogglingIsAnsweredOncePerChange) {
  TelnetCodec codec;
  codec.start();
  // Settles the offered ECHO as on, so that the first DONT of the flood is already a change.
  codec.feed(cmd(kDo, kEcho));
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += cmd(kDont, kEcho) + cmd(kDo, kEcho);
  TelnetEvents e = codec.feed(flood);
  // Each three-byte request earns a three-byte answer: 1000 rounds of 6 bytes give 6000 bytes
  // back.
  EXPECT_EQ(e.send.size(), flood.size());
  EXPECT_EQ(e.send.substr(0, 6), cmd(kWont, kEcho) + cmd(kWill, kEcho));
}

TEST(TelnetCodec, EncodeDoublesOnly255AndDecodesBack) {
  std::string every;
  for (int v = 0; v < 256; ++v) every += static_cast<char>(v);
  std::string wire = TelnetCodec::encode(every);
  // 255 is the last of the 256 values, so doubling it just adds one byte at the end, 257 in all.
  EXPECT_EQ(wire, every + b({255}));
  EXPECT_EQ(TelnetCodec::encode(b({255, 255, 'a'})), b({255, 255, 255, 255, 'a'}));
  EXPECT_EQ(TelnetCodec::encode(""), "");
  TelnetCodec codec;
  codec.start();
  EXPECT_EQ(codec.feed(wire).data, every);
}

}  // namespace
}  // namespace bx
