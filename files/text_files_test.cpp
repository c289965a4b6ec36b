#include "files/text_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ground/errors.h"
#include "support/error_of.h"
#include "support/expected_bytes.h"
#include "support/fakes.h"

namespace bx {
namespace {

using Lines = std::vector<std::string>;

// Data files take any line end; screens keep the CR-only rule, so the bytes a caller's
// screen gets do not change.
TEST(TextLines, EveryLineEndRule) {
  struct Case {
    std::string bytes;
    Lines data;
    Lines screen;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}},
      {"a\rb", {"a", "b"}, {"a", "b"}},                  // last line without a line end
      {"a\nb\n", {"a", "b"}, {"a\nb\n"}},                // an editor's LF-only file
      {"a\nb\r\n", {"a", "b"}, {"a\nb"}},                // mixed line ends
      {"a\n\rb\r\n", {"a", "", "b"}, {"a\n\rb"}},        // LF CR is two line ends
      {"a\r\n\r\nb", {"a", "", "b"}, {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}, {"a\n\nb"}},
      {"a\r\nb\x1a" "c\r\n", {"a", "b"}, {"a", "b"}},    // byte 26 ends the file
      {"a\nb\x1a" "c\n", {"a", "b"}, {"a\nb"}},
      {"\x1a", {}, {}},
      {"", {}, {}},
      {"\r\n", {""}, {""}},
      {"\n", {""}, {"\n"}},
      {"a\r\r\n", {"a", ""}, {"a", ""}},
      {"a\n\r\n\rX\r", {"a", "", "", "X"}, {"a\n\r\n\rX"}},
      {"\n\rb", {"", "", "b"}, {"\n\rb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_text_lines(c.bytes), c.data) << testing::PrintToString(c.bytes);
    EXPECT_EQ(split_screen_lines(c.bytes), c.screen) << testing::PrintToString(c.bytes);
    // The end-to-end tests' own reckoning of what the caller is sent agrees.
    std::string sent;
    for (const auto& line : c.screen) sent += line + "\r";
    EXPECT_EQ(e2e::screen_file_bytes(c.bytes), sent) << testing::PrintToString(c.bytes);
  }
}

TEST(TextLines, NoLengthLimit) {
  std::string big(100000, 'x');
  EXPECT_EQ(split_text_lines(big + "\r\nz"), (Lines{big, "z"}));
}

TEST(TextReader, FailuresCarryTheDoorNumbers) {
  test::ScratchDir dir;
  dir.write("two", "one\r\n 10 , 4\r\n");
  TextReader r("two");
  EXPECT_EQ(r.read_line(), "one");
  EXPECT_EQ(r.read_number_item(), 10);
  EXPECT_EQ(test::error_of([&] { r.read_line(); }), 62);
  for (auto [name, number] : {std::pair<const char*, int>{"missing", 53}, {"", 64}})
    EXPECT_EQ(test::error_of([name = name] { TextReader x(name); }), number) << name;
}

TEST(Files, AtomicRewriteAndWholeLineAppend) {
  test::ScratchDir dir;
  write_file_atomic("t", join_crlf({"1", "2"}));
  write_file_atomic("t", join_crlf({"3"}));
  EXPECT_EQ(dir.read("t"), "3\r\n");
  append_line("log", "a");
  append_line("log", "b");
  EXPECT_EQ(dir.read("log"), "a\r\nb\r\n");
  // Nothing is left behind beside the file.
  int count = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 2);
}

TEST(Files, ARewriteThatFailsKeepsTheOldFile) {
  if (::geteuid() == 0) {
    // Root ignores directory permissions; a missing directory fails the same way.
    test::ScratchDir dir;
    EXPECT_THROW(write_file_atomic("nodir/t", "x"), DoorError);
    return;
  }
  test::ScratchDir dir;
  dir.write("t", "old");
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_THROW(write_file_atomic("t", "new"), DoorError);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(dir.read("t"), "old");
}

using test::error_of;

// What a sysop may leave in a board file's place: a FIFO (with a reader or without), a
// device or a folder fails at once with 75, whether the door reads it or appends to it,
// where an open would wait for the FIFO's other end for ever. A log is never appended to
// through a link; reads follow one.
TEST(Files, WhatIsNoPlainFileFailsAtOnce) {
  test::ScratchDir dir;
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ASSERT_EQ(::mkfifo("read fifo", 0600), 0);
  const Descriptor reader(::open("read fifo", O_RDONLY | O_NONBLOCK));
  ASSERT_GE(reader.get(), 0);
  ASSERT_EQ(::mkdir("folder", 0700), 0);
  ASSERT_EQ(::symlink("/dev/null", "device"), 0);
  for (const char* name : {"fifo", "read fifo", "folder", "device"}) {
    EXPECT_EQ(error_of([&] { read_whole_file(name); }), 75) << name;
    EXPECT_EQ(error_of([&] { TextReader r(name); }), 75) << name;
    EXPECT_EQ(error_of([&] { append_line(name, "x"); }), 75) << name;
    EXPECT_EQ(error_of([&] { AppendFile f(name, Sync::kNone); }), 75) << name;
  }
  dir.write("target", "kept\r\n");
  ASSERT_EQ(::symlink("target", "link"), 0);
  EXPECT_EQ(read_whole_file("link"), "kept\r\n");
  EXPECT_EQ(error_of([] { append_line("link", "x"); }), 75);
  EXPECT_EQ(dir.read("target"), "kept\r\n");
  EXPECT_EQ(error_of([] { read_whole_file("link", 3); }), 14);
}

// A rewrite of the tally keeps a link and replaces the file it points to (nodes of
// several folders share one tally so); an output replaces whatever stands at its name,
// so a link planted there never sends the bytes to another file.
TEST(Files, AnOutputReplacesALinkWhereARewriteFollowsIt) {
  test::ScratchDir dir;
  dir.write("target", "kept");
  ASSERT_EQ(::symlink("target", "shared"), 0);
  ASSERT_EQ(::symlink("target", "planted"), 0);
  write_file_atomic("shared", "rewritten");
  EXPECT_EQ(dir.read("target"), "rewritten");
  write_output_file("planted", "output");
  EXPECT_EQ(dir.read("target"), "rewritten");
  EXPECT_EQ(dir.read("planted"), "output");
  struct stat st {};
  ASSERT_EQ(::lstat("planted", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::lstat("shared", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Root running the sysop's program in the folder of another user (a service's own) leaves
// every file as that user can use it: a replaced file keeps its owner, group and mode, a
// new one (rewritten, appended or a lock) takes the folder's owner and group; a file that
// was there and is only appended to keeps its owner.
TEST(Files, FilesMadeInAnotherUsersFolderKeepTheirOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  test::ScratchDir dir;
  const uid_t folk = 65534;  // nobody and nogroup: the folder's owner
  ASSERT_EQ(::chown(".", folk, folk), 0);
  dir.write("plx.vot", "0\r\n");
  ASSERT_EQ(::chown("plx.vot", folk, folk), 0);
  ASSERT_EQ(::chmod("plx.vot", 0640), 0);
  dir.write("other.dat", "x");
  ASSERT_EQ(::chown("other.dat", 1234, 5678), 0);
  ASSERT_EQ(::chmod("other.dat", 0604), 0);
  dir.write("root.log", "");
  ASSERT_EQ(::chmod("root.log", 0644), 0);

  write_file_atomic("plx.vot", "1\r\n");
  write_file_atomic("other.dat", "y");
  write_file_atomic("voters.dat", "");
  append_line("plx.log", "made");
  append_line("root.log", "appended");
  {
    struct stat st {};
    const Descriptor lock = open_plain_file("plx.lck", OpenFor::kLock, Links::kRefuse, st);
  }

  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } want[] = {
      {"plx.vot", folk, folk, 0640},    {"other.dat", 1234, 5678, 0604}, {"voters.dat", folk, folk, 0},
      {"plx.log", folk, folk, 0},       {"plx.lck", folk, folk, 0},      {"root.log", 0, 0, 0644},
  };
  for (const auto& w : want) {
    struct stat st {};
    ASSERT_EQ(::lstat(w.name, &st), 0) << w.name;
    EXPECT_EQ(st.st_uid, w.uid) << w.name;
    EXPECT_EQ(st.st_gid, w.gid) << w.name;
    if (w.mode != 0) {
      EXPECT_EQ(st.st_mode & 07777, w.mode) << w.name;
    }
  }
  EXPECT_EQ(dir.read("plx.vot"), "1\r\n");
}

}  // namespace
}  // namespace bx
