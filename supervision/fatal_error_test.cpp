/*
 * Drives the fatal error handler and its reporting helpers against fake devices and compares every
 * trace they leave. A failing step throws a DoorError, which goes to the handler as it would in
 * main. The tests then look at the bytes sent to the caller, the console rows, plx.err and the
 * order of events on the line. Others capture stderr for lines plx.err refuses, and check which
 * door number real system failures and standard exceptions receive.
 */
#include "supervision/fatal_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>
#include <vector>

#include "dialogue/dual_output.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "support/error_of.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::E;
using test::Rig;
using test::ScratchDir;
using Events = std::vector<std::string>;

// Runs a failing step the way main does: its DoorError goes to the handler, with the
// location the step left behind. True when the handler ended the session.
bool fail_and_handle(Rig& rig, const std::function<void(Rig&)>& step) {
  try {
    step(rig);
  } catch (const DoorError& e) {
    // The location is read after the step has unwound, so these cases also check which value a
    // LocationGuard leaves behind when an exception passes through it.
    return rig.ends([&] { fatal_error(rig.s, e.number, rig.s.location); });
  }
  ADD_FAILURE() << "the step did not fail";
  // ADD_FAILURE lets the test run on, so the false result makes a caller that checks it fail as
  // well.
  return false;
}

std::string handler_bytes(const std::string& specific, const std::string& error_line) {
  // The second line end after the error line is the handler's empty say before the banner, and the
  // one after the banner is its empty say that follows.
  return (specific.empty() ? "" : specific + "\r\n") + "Crap!: Pgm failure in Ballotrix\r\n" + error_line +
         "\r\n\r\n" + E("[1;37;40m") + kClosingBanner + "\r\n";
}

void missing_file(Rig&) { TextReader r("nosuch.dat"); }

TEST(FatalError, ReportsLogsAndLeavesByTheImmediateExit) {
  // The order tells the two exits apart: the immediate exit reads the modem control register
  // before the close, while the carrier-drop exit in the last case closes first.
  const Events immediate = {"mcr-read", "close", "mcr-write 3"};
  const std::string at = " on 12-21-1994 at 14:05:09";
  struct Case {
    const char* name;
    bool remote;
    std::function<void(Rig&, ScratchDir&)> setup;
    std::function<void(Rig&)> step;
    std::string sent;
    std::vector<std::string> rows;  // the console from row 1
    std::string log;                // the line plx.err gains; empty: none
    Events events;
  } cases[] = {
      {"a missing file", true, nullptr, missing_file,
       handler_bytes("File not found", "Error  53 in line  0"),
       {"File not found", "Crap!: Pgm failure in Ballotrix", "Error  53 in line  0", "", kClosingBanner},
       "Ballotrix ERROR 53 at line 0" + at, immediate},
      {"reading past the end: no specific message", true,
       [](Rig&, ScratchDir& d) { d.write("short.dat", "one\r\n"); },
       [](Rig&) {
         // The file holds one line, so the first read succeeds and the second throws 62, a number
         // with no entry in kSpecificMessages.
         TextReader r("short.dat");
         r.read_line();
         r.read_line();
       },
       handler_bytes("", "Error  62 in line  0"),
       {"Crap!: Pgm failure in Ballotrix", "Error  62 in line  0", "", kClosingBanner},
       "Ballotrix ERROR 62 at line 0" + at, immediate},
      {"a missing file while viewing screen 4", true, nullptr,
       [](Rig& r) {
         LocationGuard g(r.s, 4);
         missing_file(r);
       },
       handler_bytes("File not found", "Error  53 in line  4"),
       {"File not found", "Crap!: Pgm failure in Ballotrix", "Error  53 in line  4"},
       "Ballotrix ERROR 53 at line 4" + at, immediate},
      {"a broken line inside a shared operation: location 0, still logged", true,
       [](Rig& r, ScratchDir&) { r.line.on_write = [] { throw DoorError{err::kDeviceIO, "line"}; }; },
       [](Rig& r) {
         // Each write to the line throws, after the console has already shown the text. The
         // handler therefore gets as far as "Comm Port I/O Error" on row 2, skips its remaining
         // messages and the banner, and still writes the log line.
         LocationGuard g(r.s, 4);
         say(r.s, "x");
       },
       "", {"x", "Comm Port I/O Error", ""}, "Ballotrix ERROR 57 at line 0" + at, immediate},
      {"a local session: the console alone", false, nullptr, missing_file, "",
       {"File not found", "Crap!: Pgm failure in Ballotrix", "Error  53 in line  0", "", kClosingBanner},
       "Ballotrix ERROR 53 at line 0" + at, {}},
      {"plx.err cannot be opened: the rest still runs", true,
       [](Rig&, ScratchDir&) { std::filesystem::create_directory("plx.err"); }, missing_file,
       handler_bytes("File not found", "Error  53 in line  0"), {"File not found"}, "", immediate},
      {"the carrier is gone: the carrier-drop exit, nothing logged", true,
       [](Rig& r, ScratchDir&) { r.line.msr = 0x10; }, missing_file, "File not found\r\n", {}, "",
       {"close", "mcr-read", "mcr-write 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the rig, so the directory outlives the session that works in it.
    ScratchDir dir;
    Rig rig;
    if (c.remote) rig.make_remote();
    else rig.s.learn_call().local = true;
    if (c.setup) c.setup(rig, dir);
    EXPECT_TRUE(fail_and_handle(rig, c.step));
    EXPECT_TRUE(rig.s.out.in_error);
    EXPECT_EQ(rig.take_sent(), c.sent);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string want = c.rows[i];
      // Rows are compared at the full 80 columns, so leftover text after the message fails too:
      // "x" must be followed by 79 blanks. An expected row may not be longer than 80. Cases that
      // list fewer rows leave the rest unchecked.
      EXPECT_EQ(rig.console.row_text(static_cast<int>(i) + 1), want + std::string(80 - want.size(), ' '))
          << "row " << i + 1;
    }
    if (c.log.empty()) {
      // Holds both when plx.err was never created and when a folder stands in its place.
      EXPECT_FALSE(std::filesystem::is_regular_file("plx.err"));
    } else {
      EXPECT_EQ(dir.read("plx.err"), c.log + "\r\n");
    }
    EXPECT_EQ(rig.line.events, c.events);
  }
}

TEST(FatalError, BannerIsWhite) {
  ScratchDir dir;
  Rig rig;
  rig.s.learn_call().local = true;
  fail_and_handle(rig, missing_file);
  // The banner is on row 5, after the specific message, the two failure lines and a blank row.
  // Attribute 0x0F is the colour 15 given to say_colour, on black.
  EXPECT_EQ(rig.console.cell(5, 1).attr, 0x0F);
  EXPECT_EQ(rig.console.cell(5, 1).ch, 0xAE);
}

// plx.err keeps what it had and gains one line per fatal error, in order.
TEST(FatalError, ErrorLogIsAppended) {
  ScratchDir dir;
  dir.write("plx.err", "earlier\r\n");
  {
    Rig rig;
    fail_and_handle(rig, missing_file);
  }
  {
    Rig rig;
    rig.clock.reading = {1994, 12, 22, 16, 29, 59, 50};  // rounds up to 16:30:00
    // The clock now stands a day later than the rig's usual reading, so the end time is moved an
    // hour past it. An expired budget would end the session at the handler's first message, before
    // anything is logged.
    rig.s.budget.end_time = now(rig.s) + 3600;
    fail_and_handle(rig, [](Rig& r) {
      LocationGuard g(r.s, 10);
      TextReader t("plx.err");
      // Reads plx.err itself until it runs out, giving 62. The reader is gone by the time the
      // handler appends to the same file.
      for (;;) t.read_line();
    });
  }
  EXPECT_EQ(dir.read("plx.err"),
            "earlier\r\n"
            "Ballotrix ERROR 53 at line 0 on 12-21-1994 at 14:05:09\r\n"
            "Ballotrix ERROR 62 at line 10 on 12-22-1994 at 16:30:00\r\n");
}

// What stderr receives while fn runs.
std::string stderr_of(const std::function<void()>& fn) {
  ScratchDir dir;
  const Descriptor file(::open("stderr.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // The code under test writes straight to descriptor 2, so the descriptor itself is swapped and
  // this copy puts it back. fn has to come back normally for that, hence the rig.ends around
  // fatal_error below.
  const Descriptor saved(::dup(STDERR_FILENO));
  ::dup2(file.get(), STDERR_FILENO);
  fn();
  ::dup2(saved.get(), STDERR_FILENO);
  return dir.read("stderr.txt");
}

// A line meant for plx.err reaches the sysop when plx.err cannot take it (a FIFO in its
// place, a folder the door may not write): it goes to stderr, with the reason. The
// handler's own line does the same, and the door still leaves by the immediate exit.
TEST(FatalError, LinesPlxErrCannotTakeGoToStderr) {
  test::FakeFileSystem board;
  board.fifos.insert("plx.err");
  Rig rig;
  rig.s.files = &board;
  rig.s.learn_call().title = "Ballotrix";
  const std::string unwritten = " (plx.err cannot be written: error 75, plx.err is not a plain file (fake))\n";
  // Only one line is expected: tell_sysop adds its undated copy only when plx.err took the note.
  EXPECT_EQ(stderr_of([&] { report_startup_problem(rig.s, "LOCAL: no terminal"); }),
            "Ballotrix LOCAL: no terminal on 12-21-1994 at 14:05:09" + unwritten);
  bool ended = false;
  EXPECT_EQ(stderr_of([&] { ended = rig.ends([&] { fatal_error(rig.s, 53, 0); }); }),
            "Ballotrix ERROR 53 at line 0 on 12-21-1994 at 14:05:09" + unwritten);
  EXPECT_TRUE(ended);
  board.fifos.clear();
  Rig again;
  again.s.files = &board;
  again.s.learn_call().title = "Ballotrix";
  // With plx.err writable again the roles part: stderr gets the plain line, and the date and time
  // go to the log alone.
  EXPECT_EQ(stderr_of([&] { report_startup_problem(again.s, "LOCAL: no terminal"); }), "Ballotrix LOCAL: no terminal\n");
  EXPECT_EQ(board.files["plx.err"], "Ballotrix LOCAL: no terminal on 12-21-1994 at 14:05:09\r\n");
}

// The numbers come from the system's own failures.
TEST(FatalError, NumbersOfRealFailures) {
  ScratchDir dir;
  dir.write("file", "x");
  std::filesystem::create_directory("folder");
  // An empty name must give 64 and not the 53 of a missing file. The 300-letter name exceeds the
  // usual 255-byte limit and counts as a bad name too, while "file/x" fails because a plain file
  // stands where a folder is needed.
  struct Case {
    const char* name;
    std::function<void()> op;
    int number;
  } cases[] = {
      {"missing", [] { read_file_bytes("missing"); }, 53},
      {"empty name", [] { read_file_bytes(""); }, 64},
      {"name too long", [] { read_file_bytes(std::string(300, 'n')); }, 64},
      {"path through a file", [] { read_file_bytes("file/x"); }, 76},
      {"a folder read as a file", [] { read_file_bytes("folder"); }, 75},
      {"a folder appended to", [] { AppendFile f("folder"); }, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_of(c.op), c.number);
  }
}

// A failure that reaches main as a standard exception gets the nearest door number.
TEST(FatalError, NumbersOfStandardExceptions) {
  // The file system library's exception derives from std::system_error, so its errno decides the
  // number. The out_of_range from substr matches none of the tested types and falls through to 5.
  struct Case {
    const char* name;
    std::function<void()> op;
    int number;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, 7},
      {"a string past its limit", [] { std::string().reserve(std::string().max_size() + 1); }, 14},
      {"a missing file from the file system library",
       [] { (void)std::filesystem::file_size("surely-missing"); }, 53},
      {"a system error", [] { throw std::system_error(ENOSPC, std::generic_category()); }, 61},
      {"any other failure", [] { (void)std::string("ab").substr(5); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // No case expects 0, so an operation that throws nothing fails the comparison.
    int got = 0;
    try {
      c.op();
    } catch (const std::exception& e) {
      // Caught by reference, which keeps the exception's real type for the dynamic_casts in
      // error_number_of.
      got = error_number_of(e);
    }
    EXPECT_EQ(got, c.number);
  }
}

}  // namespace
}  // namespace bx
