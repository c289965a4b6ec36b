#include "startup/device_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "files/posix_file_system.h"
#include "ground/errors.h"
#include "support/error_of.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::ScratchDir;

TEST(DeviceWords, WordsAfterTheDevice) {
  using P = DeviceWords::Protocol;
  struct Case {
    const char* line;
    DeviceWords want;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", {"/dev/ttyUSB0", P::kUnsaid, false}},
      {"  stdio telnet ", {"stdio", P::kTelnet, false}},
      {"stdio telnet utf8", {"stdio", P::kTelnet, true}},
      {"stdio\tutf8  telnet", {"stdio", P::kTelnet, true}},
      {"/dev/pts/3 utf8", {"/dev/pts/3", P::kUnsaid, true}},
      {"stdio raw", {"stdio", P::kRaw, false}},
      {"utf8", {"", P::kUnsaid, true}},
      {"raw utf8", {"", P::kRaw, true}},
      {"/dev/serial/by-id/usb modem utf8", {"/dev/serial/by-id/usb modem", P::kUnsaid, true}},
      {"", {"", P::kUnsaid, false}},
      // Words are lower case, as stdio is: a word in another case, or words joined, are
      // named as unknown and change nothing; a path keeps its blanks.
      {"stdio UTF8", {"stdio", P::kUnsaid, false, {"UTF8"}}},
      {"TELNET", {"", P::kUnsaid, false, {"TELNET"}}},
      {"telnet,utf8", {"", P::kUnsaid, false, {"telnet,utf8"}}},
      {"stdio TELNET utf8", {"stdio", P::kUnsaid, true, {"TELNET"}}},
      {"stdio fast telnet", {"stdio", P::kTelnet, false, {"fast"}}},
      {"/dev/ttyS0 Raw", {"/dev/ttyS0", P::kUnsaid, false, {"Raw"}}},
      {"RAW UTF-8", {"", P::kUnsaid, false, {"RAW", "UTF-8"}}},
      {"/dev/serial/by-id/usb modem", {"/dev/serial/by-id/usb modem", P::kUnsaid, false}},
      {"modem", {"modem", P::kUnsaid, false}},
      {"stdio telnet address", {"stdio", P::kTelnet, false, {}, true}},
      {"stdio address utf8 telnet", {"stdio", P::kTelnet, true, {}, true}},
      {"stdio ADDRESS", {"stdio", P::kUnsaid, false, {"ADDRESS"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_device_words(c.line), c.want) << c.line;
  EXPECT_EQ(test::error_of([] { split_device_words("stdio telnet raw"); }), err::kBadName)
      << "telnet and raw together";
}

TEST(SerialDevice, PlxDevNamesTheDevices) {
  // Without plx.dev every port is the door's own stdin/stdout, as boards run doors.
  ScratchDir dir;
  PosixFileSystem here;
  EXPECT_EQ(serial_device(here, 1), "stdio");
  EXPECT_EQ(serial_device(here, 4), "stdio");
  // Line k names COMk; a blank or missing line keeps the default. Any line end counts.
  dir.write("plx.dev", "\n/dev/ttyUSB0  \n   \n/dev/ttyS3");
  EXPECT_EQ(serial_device(here, 1), "stdio");
  EXPECT_EQ(serial_device(here, 2), "/dev/ttyUSB0");
  EXPECT_EQ(serial_device(here, 3), "stdio");
  EXPECT_EQ(serial_device(here, 4), "/dev/ttyS3");
  dir.write("plx.dev", "/dev/pts/7\r\n\r\n");
  EXPECT_EQ(serial_device(here, 1), "/dev/pts/7");
  EXPECT_EQ(serial_device(here, 2), "stdio");
  dir.write("plx.dev", "/dev/ttyS0\r/dev/ttyS1\r");
  EXPECT_EQ(serial_device(here, 2), "/dev/ttyS1");
  // Words after the device choose the line's filters; a line of words alone keeps the
  // default device.
  dir.write("plx.dev", "stdio telnet utf8\nutf8\n");
  EXPECT_EQ(device_words(here, 1), (DeviceWords{"stdio", DeviceWords::Protocol::kTelnet, true}));
  EXPECT_EQ(device_words(here, 2), (DeviceWords{"stdio", DeviceWords::Protocol::kUnsaid, true}));
}

// A plx.dev that a read would wait on, never finish or choke on is refused with a number.
TEST(SerialDevice, UnreadablePlxDev) {
  PosixFileSystem here;
  struct Row {
    const char* what;
    const char* make;  // "fifo", "dir" or the file's bytes
    int number;
  };
  const std::string huge = "/dev/ttyS0\r\n" + std::string(70000, 'x') + "\r\n";
  const std::string nul = std::string("/dev/pts/1\0/etc/passwd\r\n", 24);
  const Row rows[] = {
      {"a FIFO", "fifo", 75},
      {"a directory", "dir", 75},
      {"larger than 64 KiB", huge.c_str(), 14},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScratchDir dir;
    std::string make = r.make;
    if (make == "fifo") {
      ASSERT_EQ(::mkfifo("plx.dev", 0600), 0);
    } else if (make == "dir") {
      ASSERT_EQ(::mkdir("plx.dev", 0700), 0);
    } else {
      dir.write("plx.dev", make);
    }
    EXPECT_EQ(test::error_of([&] { serial_device(here, 1); }), r.number);
  }
  // A NUL would cut the name short where the system reads it: refused, not truncated.
  ScratchDir dir;
  dir.write("plx.dev", nul);
  EXPECT_EQ(test::error_of([&] { serial_device(here, 1); }), 64) << "a NUL byte";
}

// What start-up hands the line: the device of a port, only the words for what a board
// hands over.
TEST(SerialDevice, DescribedLine) {
  const DeviceWords words{"/dev/ttyS1", DeviceWords::Protocol::kTelnet, true};
  const LineSource port = described_line(words);
  EXPECT_EQ(port.device, "/dev/ttyS1");
  EXPECT_TRUE(port.telnet);
  EXPECT_TRUE(port.utf8);
  const LineSource socket = described_line(words, {LineSource::Kind::kSocket, 7});
  EXPECT_EQ(socket.device, "stdio") << "a line handed over never takes plx.dev's device";
  EXPECT_EQ(socket.fd, 7);
  EXPECT_TRUE(socket.telnet);
}

}  // namespace
}  // namespace bx
