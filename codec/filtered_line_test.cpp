#include "codec/filtered_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "platform/serial_linux.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::ScratchDir;

std::string b(std::initializer_list<int> bytes) {
  std::string out;
  for (int v : bytes) out += static_cast<char>(v);
  return out;
}

std::string read_all(SerialLine& line) {
  std::string out;
  while (line.bytes_waiting() > 0) out += static_cast<char>(line.read_byte());
  return out;
}

// The source of a line whose plx.dev words ask for these filters.
LineSource words(LineFilters f, std::string device = "stdio") {
  LineSource source;
  source.device = std::move(device);
  source.telnet = f.telnet;
  source.utf8 = f.utf8;
  return source;
}

struct Stack {
  test::FakeLine inner;
  FilteredLine line;
  explicit Stack(LineFilters f) : line(inner) { line.open("COM1:19200", words(f)); }
};

const std::string kOpening = b({255, 253, 0, 255, 251, 0, 255, 251, 1, 255, 251, 3});

TEST(FilteredLine, EachStackSendsAndReadsItsOwnWay) {
  struct Case {
    const char* name;
    LineFilters filters;
    std::string opening;      // sent at open
    std::string sent;         // what "\xC9\xFF" with a line end becomes on the wire
    std::string incoming;     // the caller's bytes on the wire
    std::string read;         // what the door reads
    std::string answered;     // what the door sends back, after its writes
  };
  const std::string typed = b({255, 253, 24, 'e', 0xC3, 0xA9, '\r', 0, 255, 255});
  const Case cases[] = {
      {"plain line", {false, false}, "", b({0xC9, 255, '\r'}), typed, typed, ""},
      {"telnet", {true, false}, kOpening, b({0xC9, 255, 255, '\r'}), typed,
       b({'e', 0xC3, 0xA9, '\r', 0, 255}), b({255, 252, 24})},
      {"utf8", {false, true}, "", "╔\u00A0\r", "e\xC3\xA9\xE2\x82\xAC\r", "e\x82\r", ""},
      {"telnet and utf8", {true, true}, kOpening, "╔\u00A0\r", typed, b({'e', 0x82, '\r', 0}),
       b({255, 252, 24})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack st(c.filters);
    EXPECT_EQ(testing::PrintToString(st.inner.sent), testing::PrintToString(c.opening));
    st.inner.sent.clear();
    st.line.write(b({0xC9, 255}), true);
    EXPECT_EQ(testing::PrintToString(st.inner.sent), testing::PrintToString(c.sent));
    st.inner.sent.clear();
    st.inner.incoming = c.incoming;
    EXPECT_EQ(testing::PrintToString(read_all(st.line)), testing::PrintToString(c.read));
    EXPECT_EQ(testing::PrintToString(st.inner.sent), testing::PrintToString(c.answered));
  }
}

// A caller who floods the line does not fill the door's memory: the filters take a byte
// from beneath only when the door has read what they handed on; the rest waits beneath.
TEST(FilteredLine, TakesOnlyWhatTheDoorReads) {
  Stack st({true, true});
  st.inner.incoming = std::string(20000, 'x');
  EXPECT_EQ(st.line.bytes_waiting(), 1);
  EXPECT_EQ(st.inner.incoming.size(), 20000u - 1u);
  EXPECT_EQ(st.line.bytes_waiting(), 1) << "nothing more is taken before the door reads";
  EXPECT_EQ(st.inner.incoming.size(), 20000u - 1u);
  st.line.read_byte();
  EXPECT_EQ(read_all(st.line), std::string(20000, 'x').substr(1));
}

// Keys that reached the door before the caller hung up are read before the hang-up is
// believed, through every stack as on the plain line: on a real pty, the answer is sent,
// the door counts a byte waiting, the caller hangs up; the carrier stays until the last
// byte counted has been read.
TEST(FilteredLine, KeysTakenBeforeAHangUpComeBeforeIt) {
  for (const LineFilters filters : {LineFilters{false, false}, LineFilters{true, false}, LineFilters{false, true},
                                    LineFilters{true, true}}) {
    SCOPED_TRACE(testing::Message() << "telnet " << filters.telnet << ", utf8 " << filters.utf8);
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    LinuxSerialLine pty_line;
    FilteredLine line(pty_line);
    line.open("COM1:19200,N,8,1,CS,DS,CD", words(filters, name));
    ASSERT_TRUE(line.flush()) << "the telnet opening stays held";
    ::close(slave);
    ASSERT_EQ(::write(master, "3\r", 2), 2);
    std::string got;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         line.bytes_waiting() == 0 && std::chrono::steady_clock::now() < until;)
      ::poll(nullptr, 0, 1);
    ::close(master);  // the caller hangs up
    while (line.bytes_waiting() > 0) {
      EXPECT_EQ(line.read_modem_status(0) & 0x80, 0x80) << "the carrier, with " << got.size() << " bytes read";
      got += static_cast<char>(line.read_byte());
    }
    EXPECT_EQ(got, "3\r");
    EXPECT_EQ(line.read_modem_status(0) & 0x80, 0) << "the hang-up, once the keys are read";
    line.close();
  }
}

// A flood through the filters on a real pty: the line beneath is read a buffer at a
// time, not asked again for every byte the door takes.
TEST(FilteredLine, AFloodCostsAReadPerBuffer) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  LinuxSerialLine pty_line;
  FilteredLine line(pty_line);
  line.open("COM1:19200,N,8,1,CS,DS,CD", words({true, false}, name));
  const std::string flood(3000, 'f');
  ASSERT_EQ(::write(master, flood.data(), flood.size()), 3000);
  int queued = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       queued < 3000 && std::chrono::steady_clock::now() < until;)
    if (::ioctl(slave, FIONREAD, &queued) != 0 || queued < 3000) ::poll(nullptr, 0, 1);
  ASSERT_EQ(queued, 3000);
  const long reads_before = test::read_calls();
  std::string got;
  while (line.bytes_waiting() > 0) got += static_cast<char>(line.read_byte());
  EXPECT_EQ(got, flood);
  EXPECT_LE(test::read_calls() - reads_before, 4) << "read() calls for 3000 waiting bytes";
  line.close();
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace bx
