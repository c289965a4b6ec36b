/*
 * Checks the step from port, speed code and data format to register addresses, speed texts and an
 * open line. Two tables test the pure helpers caller_speed_text and mode_string, and the other
 * tests call setup_serial_line on a rig and inspect the session and the fake line. Port definition
 * files and plx.dev are read during that call, so the tests write them beforehand. The last test
 * also changes the process's stdin and environment, which it has to put back in order.
 */
#include "startup/serial_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ground/errors.h"
#include "support/error_of.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// The code is compared exactly as a number. A speed written out, such as 2400, is no code and
// gives an empty text, as 2.5 does.
TEST(SerialSetup, CallerSpeedTextTable) {
  const std::pair<double, const char*> rows[] = {
      {0, "2400"}, {1, "300"}, {2, "1200"}, {3, "9600"}, {4, "19200"},
      {5, ""},     {-1, ""},   {2.5, ""},   {2400, ""},  {9600, ""}};
  for (const auto& [code, text] : rows) EXPECT_EQ(caller_speed_text(code), text) << code;
}

// The format must match as a whole, so "8N1" and " 7" add no options. Reducing "8N1" to its first
// character for the first drop-file layout has to happen before this function.
TEST(SerialSetup, ModeStringTable) {
  struct Row {
    const char *port, *speed, *format, *mode;
  };
  const Row rows[] = {
      {"COM2", "19200", "8", "COM2:19200,N,8,1,CS,DS,CD"},
      {"COM1", "2400", "7", "COM1:2400,E,7,1,CS,DS,CD"},
      {"COM1", "", "8", "COM1:,N,8,1,CS,DS,CD"},
      {"COM3", "9600", "8N1", "COM3:9600"},
      {"COM4", "9600", "", "COM4:9600"},
      {"COM1", "9600", " 7", "COM1:9600"},
  };
  for (const Row& r : rows) EXPECT_EQ(mode_string(r.port, r.speed, r.format), r.mode) << r.mode;
}

// One call of setup_serial_line: its arguments, the setting and definition file it finds, and the
// state it must leave.
struct SetupCase {
  const char* what;
  const char* port;
  double code;
  const char* format;
  const char* configured;  // the port speed setting from the configuration
  const char* def_name;    // a port definition file to write, or ""
  const char* def_text;
  const char* mode;
  const char* speed_text;
  // Equals the caller's speed when the setting was "NO"; otherwise it stays as configured.
  const char* port_speed;  // the setting afterwards
  int mcr, msr;
};

// In the second row code 1 makes the speed text 300, while the mode keeps the configured 19200. In
// the COM3 row &H3EC is 3*256 + 14*16 + 12 = 1004 and &H3EE is 1006; the third line of that file
// is not read.
const SetupCase kSetups[] = {
    {"NO and code 3 on COM1", "COM1", 3, "8", "NO", "", "", "COM1:9600,N,8,1,CS,DS,CD", "9600", "9600", 1020, 1022},
    {"19200 configured, code 1", "COM2", 1, "7", "19200", "", "", "COM2:19200,E,7,1,CS,DS,CD", "300", "19200", 764, 766},
    {"NO with an empty line 2 (code 0)", "COM1", 0, "7", "NO", "", "", "COM1:2400,E,7,1,CS,DS,CD", "2400", "2400", 1020, 1022},
    {"NO with a speed written out", "COM1", 2400, "8", "NO", "", "", "COM1:,N,8,1,CS,DS,CD", "", "", 1020, 1022},
    {"format neither 7 nor 8", "COM2", 3, "8N1", "NO", "", "", "COM2:9600", "9600", "9600", 764, 766},
    {"no in lower case", "COM1", 4, "8", "no", "", "", "COM1:19200,N,8,1,CS,DS,CD", "19200", "19200", 1020, 1022},
    {"COM4.DEF with 748 and 750", "COM4", 3, "8", "NO", "COM4.DEF", "748\r\n750\r\n", "COM4:9600,N,8,1,CS,DS,CD", "9600", "9600", 748, 750},
    {"COM3.DEF in hexadecimal", "COM3", 0, "8", "NO", "COM3.DEF", "&H3EC\r\n&H3EE\r\nignored\r\n", "COM3:2400,N,8,1,CS,DS,CD", "2400", "2400", 1004, 1006},
    {"an unknown port sets no address", "COM5", 3, "8", "NO", "", "", "COM5:9600,N,8,1,CS,DS,CD", "9600", "9600", 0, 0},
};

TEST(SerialSetup, SetsAddressesSpeedsAndOpensTheLine) {
  for (const SetupCase& c : kSetups) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // An empty name means the row needs no definition file.
    if (*c.def_name) dir.write(c.def_name, c.def_text);
    Rig rig;
    // The setting must be in place before the call, which reads it and may overwrite it.
    rig.s.learn_call().port_speed = c.configured;
    setup_serial_line(rig.s, c.port, c.code, c.format);
    EXPECT_EQ(rig.line.mode, c.mode);
    EXPECT_EQ(rig.s.call.speed_text, c.speed_text);
    EXPECT_EQ(rig.s.call.port_speed, c.port_speed);
    EXPECT_EQ(rig.s.call.port_name, c.port);
    EXPECT_EQ(rig.s.call.mcr_address, c.mcr);
    EXPECT_EQ(rig.s.call.msr_address, c.msr);
    // The colour set-up ran, and the line was opened once without a register access.
    EXPECT_EQ(rig.s.out.esc, "\x1b");
    EXPECT_EQ(rig.s.out.colours[9], test::E("[1;34;40m"));
    // Must stop the test on a mismatch, because the next check indexes the first event.
    ASSERT_EQ(rig.line.events.size(), 1u);
    EXPECT_EQ(rig.line.events[0], std::string("open ") + c.mode);
    EXPECT_EQ(rig.line.sent, "");
  }
}

// A bad definition file must end the set-up with its own number. "748" alone gives 62, because the
// read of the second address finds the file at its end.
TEST(SerialSetup, PortDefinitionFileFailures) {
  struct Row {
    const char* port;
    const char* def_text;  // nullptr: no file
    int number;
  };
  // "fifo": the name is a FIFO, which a plain read would wait on for ever.
  const Row rows[] = {{"COM3", nullptr, 53}, {"COM4", nullptr, 53}, {"COM4", "748\r\n", 62}, {"COM3", "fifo", 75}};
  for (const Row& r : rows) {
    ScratchDir dir;
    std::string name = std::string(r.port) + ".DEF";
    // Building a std::string from a null pointer is undefined, so a missing file is turned into an
    // empty text first.
    std::string def = r.def_text ? r.def_text : "";
    if (def == "fifo") {
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    } else if (r.def_text) {
      dir.write(name, r.def_text);
    }
    Rig rig;
    rig.s.learn_call().port_speed = "NO";
    EXPECT_EQ(test::error_of([&] { setup_serial_line(rig.s, r.port, 0, "8"); }), r.number) << r.port;
    // The definition file is read before the line is opened, so a failure there leaves the line
    // closed.
    EXPECT_FALSE(rig.line.is_open()) << r.port;
  }
}

// plx.dev's word address names the caller by the connection: REMOTE_ADDR when it holds
// an address. With neither that nor a connection on stdin (here /dev/null), plx.err says
// so and the drop file's name stands.
TEST(SerialSetup, AddressNamesTheCallerByTheConnection) {
  // The scratch directory holds both plx.dev, which is read, and plx.err, where the note is looked
  // for.
  ScratchDir dir;
  dir.write("plx.dev", "stdio telnet address\r\n");
  // Stdin belongs to the whole process, so a copy is kept and put back at the end for the tests
  // that run later.
  const int saved_stdin = ::dup(STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  // With /dev/null as stdin there is no connection to ask for an address, so the result depends on
  // REMOTE_ADDR alone, wherever the tests are run.
  ASSERT_EQ(::dup2(null, STDIN_FILENO), STDIN_FILENO);
  const struct {
    const char* remote_addr;  // nullptr: not set
    const char* name;
    bool noted;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", false},
      {"::ffff:192.0.2.7", "192.0.2.7", false},
      {nullptr, "Ann Lee", true},
      {"Guest", "Ann Lee", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote_addr ? c.remote_addr : "(not set)");
    if (c.remote_addr) ::setenv("REMOTE_ADDR", c.remote_addr, 1);
    else ::unsetenv("REMOTE_ADDR");
    ::unlink("plx.err");
    Rig rig;
    rig.s.learn_call().port_speed = "NO";
    // Stands for the name taken from the drop file, which the address replaces when it is known.
    rig.s.learn_call().user_name = "Ann Lee";
    setup_serial_line(rig.s, "COM1", 0, "8");
    EXPECT_EQ(rig.s.call.user_name, c.name);
    // A missing plx.err counts as empty, which is the expected state when the address was found.
    const std::string err = dir.exists("plx.err") ? dir.read("plx.err") : "";
    EXPECT_EQ(err.find("plx.dev:1: the caller's address is not known") != std::string::npos, c.noted) << err;
  }
  ::unsetenv("REMOTE_ADDR");
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(null);
}

}  // namespace
}  // namespace bx
