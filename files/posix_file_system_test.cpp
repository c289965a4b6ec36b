#include "files/posix_file_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"
#include "files/temporary_names.h"
#include "files/text_files.h"
#include "ground/errors.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A pid that no process has: a child that has been reaped.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A name whose links are followed, as the tally's are.
constexpr FileName kShared{"shared.dat", LinkRule::kFollow, IfMissing::kBelieve};

// A rewrite of a name whose links are followed replaces the file where a chain of links
// ends, leaves the links and the file's mode alone, is not misled by a link planted under a temporary name, and leaves
// nothing else behind.
TEST(PosixFileSystem, RewriteGoesThroughLinksAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void()> make;  // makes shared.dat (and what it points to)
    const char* target;          // where the content lands
  } cases[] = {
      {"a plain file", [] { test::ScratchDir::write_file("shared.dat", "old"); }, "shared.dat"},
      {"a link into a shared folder",
       [] {
         fs::create_directory("shared");
         test::ScratchDir::write_file("shared/tally", "old");
         fs::create_symlink("shared/tally", "shared.dat");
       },
       "shared/tally"},
      {"a chain of links, one absolute",
       [] {
         fs::create_directory("shared");
         test::ScratchDir::write_file("shared/tally", "old");
         fs::create_symlink("tally", "shared/middle");
         fs::create_symlink(fs::absolute("shared/middle"), "shared.dat");
       },
       "shared/tally"},
      {"a link to a file yet to be made",
       [] {
         fs::create_directory("shared");
         fs::create_symlink("shared/tally", "shared.dat");
       },
       "shared/tally"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    c.make();
    if (fs::exists(c.target)) fs::permissions(c.target, fs::perms(0640));
    // Someone plants links where a predictable temporary name would be.
    test::ScratchDir::write_file("victim", "keep");
    for (const std::string& base : std::set<std::string>{"shared.dat", c.target})
      fs::create_symlink("victim", base + ".new." + std::to_string(::getpid()));
    const std::set<std::string> before = entries(".");
    const bool existed = fs::exists(c.target);

    PosixFileSystem().rewrite(kShared, "new\r\n");
    EXPECT_EQ(dir.read(c.target), "new\r\n") << c.what;
    EXPECT_EQ(dir.read("shared.dat"), "new\r\n") << c.what;
    EXPECT_EQ(dir.read("victim"), "keep") << c.what;
    EXPECT_EQ(fs::is_symlink("shared.dat"), std::string(c.target) != "shared.dat") << c.what;
    EXPECT_EQ(entries("."), before) << c.what;
    if (fs::exists("shared")) {
      EXPECT_EQ(entries("shared").count("tally"), 1u) << c.what;
    }
    struct stat st {};
    ASSERT_EQ(::stat(c.target, &st), 0);
    if (existed) {
      EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
    }
  }
}

// Under a file-size limit (SIGXFSZ ignored, as the door runs) a write that would pass it
// fails with 61 and leaves the file as it was, with no temporary file beside it; so does
// one that starts at the limit, where the kernel refuses the write outright. A log's line
// is appended, and taken back, the same way.
TEST(PosixFileSystem, FileSizeLimitIsAFullDiskWithTheFileIntact) {
  enum class Write { kAppend, kLogLine, kRewrite };
  struct Case {
    const char* what;
    Write write;
    rlim_t limit;
  } cases[] = {
      {"append cut short by the limit", Write::kAppend, 103},
      {"append starting at the limit", Write::kAppend, 100},
      {"log line cut short by the limit", Write::kLogLine, 103},
      {"rewrite past the limit", Write::kRewrite, 150},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string old(100, 'x');
    dir.write("voters.dat", old);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{c.limit, c.limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      PosixFileSystem files;
      ::_exit(test::error_of([&] {
        if (c.write == Write::kAppend) files.append("voters.dat", "Ann Lee\r\n");
        else if (c.write == Write::kLogLine) AppendFile("voters.dat", Sync::kNone).write_line("Ann Lee");
        else files.rewrite("voters.dat", std::string(200, 'y'));
      }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), err::kDiskFull) << c.what;
    EXPECT_EQ(dir.read("voters.dat"), old) << c.what;
    EXPECT_EQ(entries("."), std::set<std::string>{"voters.dat"}) << c.what;
  }
}

// The sweep removes the temporary files of this host's dead processes only, in the
// older forms (no host named) too; another host's are left, whatever their pid is here.
TEST(PosixFileSystem, SweepRemovesOnlyThisHostsDeadWritersTemporaries) {
  ScratchDir dir;
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getpid());
  const std::string here = temporary_host() + ".";
  const std::set<std::string> removed = {"plx.vot.new." + dead + ".a1b2c3", "plx.vot.new." + dead,
                                         "plx.vot.new." + here + dead + ".Q9z8y7"};
  const std::set<std::string> kept = {"plx.vot", "plx.vot.new." + alive + ".d4e5f6",
                                      "plx.vot.new." + here + alive + ".d4e5f6",
                                      "plx.vot.new.other-host." + dead + ".a1b2c3",
                                      "plx.vot.new.node2.example.org." + dead + ".a1b2c3",
                                      "plx.vot.newer", "plx.pnd.new." + here + dead + ".x", "plx.vot.new.12x",
                                      "plx.vot.new." + here + "12x.a1b2c3"};
  // Swept from a look at the folder of its own, or from the names refresh_view read as
  // the lock was taken.
  for (bool refreshed : {false, true}) {
    SCOPED_TRACE(refreshed ? "after refresh_view" : "a look of its own");
    for (const std::set<std::string>* names : {&removed, &kept})
      for (const std::string& name : *names) dir.write(name, "x");
    PosixFileSystem files;
    if (refreshed) files.refresh_view();
    files.sweep_temporaries("plx.vot");
    EXPECT_EQ(entries("."), kept);
  }
}

// What a rewrite leaves while it runs names this host and process, and the sweep reads
// the host back even where the host's name has dots of its own.
TEST(PosixFileSystem, TemporaryNamesCarryTheirHost) {
  const std::string stem = temporary_stem("plx.vot");
  EXPECT_EQ(stem, "plx.vot.new." + temporary_host() + "." + std::to_string(::getpid()) + ".");
  struct Case {
    std::string entry;
    std::optional<TemporaryOwner> owner;
  } cases[] = {
      {stem + "Ab12Cd", TemporaryOwner{temporary_host(), ::getpid()}},
      {"plx.vot.new.node2.example.org.4242.Ab12Cd", TemporaryOwner{"node2.example.org", 4242}},
      {"plx.vot.new.4242.Ab12Cd", TemporaryOwner{"", 4242}},
      {"plx.vot.new.4242", TemporaryOwner{"", 4242}},
      {"plx.vot.new.node2.4242.", std::nullopt},
      {"plx.vot.new.node2.x42.Ab12Cd", std::nullopt},
      {"plx.vot.new..4242.Ab12Cd", std::nullopt},
      {"plx.pnd.new.node2.4242.Ab12Cd", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TemporaryOwner> got = temporary_owner(c.entry, "plx.vot.new.");
    ASSERT_EQ(got.has_value(), c.owner.has_value()) << c.entry;
    if (got) {
      EXPECT_EQ(std::make_pair(got->host, got->pid), std::make_pair(c.owner->host, c.owner->pid)) << c.entry;
    }
  }
}

// A link planted at a name is refused by every call unless the name's rule follows it,
// and an output replaces the link itself: another folder's file is never read or written.
// The fake holds links as the disk does, so it is held to the same table.
TEST(PosixFileSystem, LinksAreFollowedOnlyWhereTheNameSaysSoOnDiskAndInTheFake) {
  for (const bool disk : {true, false}) {
    SCOPED_TRACE(disk ? "on disk" : "in the fake");
    ScratchDir dir;
    fs::create_directory("b");
    PosixFileSystem real;
    test::FakeFileSystem fake;
    FileSystem& files = disk ? static_cast<FileSystem&>(real) : fake;
    const auto put = [&](const std::string& name, const std::string& bytes) {
      if (disk) dir.write(name, bytes);
      else fake.files[name] = bytes;
    };
    const auto bytes_at = [&](const std::string& name) { return disk ? dir.read(name) : fake.files.at(name); };
    put("b/plx.pnd", "another board's");
    put("mine", "mine");
    if (disk) fs::create_symlink("b/plx.pnd", "link");
    else fake.links["link"] = "b/plx.pnd";

    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"open", [&] { files.open("link"); }},
        {"rewrite", [&] { files.rewrite("link", "mine"); }},
        {"rewrite_cached", [&] { files.rewrite_cached("link", "mine"); }},
        {"copy onto it", [&] { files.copy("mine", "link"); }},
        {"copy from it", [&] { files.copy("link", "mine"); }},
        {"append", [&] { files.append("link", "mine"); }},
        {"write_at", [&] { files.write_at("link", 0, "mine"); }},
        {"cut_short", [&] { files.cut_short("link", 0); }},
        {"sync_file", [&] { files.sync_file("link"); }},
        {"lock", [&] { files.lock("link", {}); }},
        {"open_log", [&] { files.open_log("link", Sync::kNone); }},
    };
    for (const auto& [what, call] : calls) EXPECT_EQ(test::error_of(call), err::kAccess) << what;
    EXPECT_EQ(bytes_at("b/plx.pnd"), "another board's");
    EXPECT_EQ(bytes_at("mine"), "mine");
    EXPECT_TRUE(files.exists("link") && files.is_link("link"));

    const FileName followed("link", LinkRule::kFollow, IfMissing::kBelieve);
    EXPECT_EQ(files.stat(followed)->size, 15u) << "followed";
    EXPECT_TRUE(files.is_link(followed)) << "the name itself is still a link";
    EXPECT_EQ(read_file(files, followed, 100), "another board's");

    files.write_output("link", "an output");
    EXPECT_FALSE(files.is_link("link")) << "an output replaces the link itself";
    EXPECT_EQ(bytes_at("link"), "an output");
    EXPECT_EQ(bytes_at("b/plx.pnd"), "another board's");
  }
}

// The link itself is what stat tells of a name whose links are not followed; a lock is
// told apart from the file named so after a sysop replaced it.
TEST(PosixFileSystem, StatTellsTheLinkItselfAndAReplacedLockFile) {
  ScratchDir dir;
  fs::create_directory("b");
  dir.write("b/plx.pnd", "another board's");
  fs::create_symlink("b/plx.pnd", "link");
  PosixFileSystem files;
  EXPECT_EQ(files.stat("link")->size, fs::read_symlink("link").string().size());

  const auto lock = files.lock("plx.lck", {});
  EXPECT_TRUE(files.stat("plx.lck")->same_file(lock->stamp()));
  fs::remove("plx.lck");
  dir.write("plx.lck", "");
  EXPECT_FALSE(files.stat("plx.lck")->same_file(lock->stamp()));
}

// A read past the page cache gives the file's bytes at any offset and length, though
// direct I/O reads only whole pages (the local disk refuses any other read with it), and
// leaves the descriptor as it was, since the locked one is written through afterwards.
TEST(PosixFileSystem, ReadPastTheCacheGivesTheBytesAtAnyOffset) {
  ScratchDir dir;
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
  dir.write("plx.lck", bytes);
  const int fd = ::open("plx.lck", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  struct Case {
    std::uint64_t offset;
    std::size_t n;
    std::size_t want;
  };
  const Case cases[] = {
      {0, 1, 1},          {1, 4095, 4095},    {4095, 2, 2},  // across a page's end
      {4096, 4096, 4096}, {9000, 5000, 1000},                // to the end of the file
      {10000, 10, 0},     {12000, 10, 0},     {3, 3 << 20, 9997},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.n));
    std::string got(c.n, '\0');
    const std::size_t n = read_past_cache(fd, got.data(), c.n, c.offset, "plx.lck");
    EXPECT_EQ(n, c.want);
    got.resize(n);
    EXPECT_EQ(got, bytes.substr(std::min<std::size_t>(c.offset, bytes.size()), c.want));
    EXPECT_EQ(::fcntl(fd, F_GETFL), flags);
  }
  ::close(fd);
}

// A waiter is woken by the release itself: its pass is given a descriptor that becomes
// readable when the holder lets go, whether the holder unlocks or is killed.
TEST(PosixFileSystem, LockWaiterIsWokenByTheRelease) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder lets go");
    ScratchDir dir;
    int held[2], go[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(go[1]);
      auto lock = PosixFileSystem().lock("plx.lck", {});
      char b = 1;
      (void)!::write(held[1], &b, 1);
      (void)!::read(go[0], &b, 1);
      lock.reset();
      (void)!::read(go[0], &b, 1);
      ::_exit(0);
    }
    char b = 0;
    ASSERT_EQ(::read(held[0], &b, 1), 1);
    int passes = 0;
    bool woken = false;
    auto lock = PosixFileSystem().lock("plx.lck", [&](int wake_fd, int timeout_ms) {
      ASSERT_GE(wake_fd, 0);
      if (++passes == 1) {
        if (killed)
          ::kill(holder, SIGKILL);
        else
          (void)!::write(go[1], &b, 1);
      }
      pollfd p{wake_fd, POLLIN, 0};
      woken |= ::poll(&p, 1, timeout_ms) == 1;
      ASSERT_LT(passes, 1000) << "never got the lock";
    });
    EXPECT_TRUE(lock);
    EXPECT_TRUE(woken);
    ::close(go[1]);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {held[0], held[1], go[0]}) ::close(fd);
  }
}

// How many processes wait in the kernel for a flock on the file at path: the lines of
// /proc/locks for its inode that are a blocked request ("->").
int queued_for(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int n = 0;
  for (std::string line; std::getline(locks, line);)
    n += line.find("->") != std::string::npos && line.find(inode) != std::string::npos;
  return n;
}

// Until n processes wait in the kernel's queue for plx.lck; the bound only catches a hang.
bool until_queued(int n) {
  for (int i = 0; i < 10000; ++i) {
    if (queued_for("plx.lck") == n) return true;
    ::poll(nullptr, 0, 1);
  }
  return false;
}

struct WaiterReport {
  int index = -1;
  int passes = 0;  // -1: it gave up
};

// A process that waits for plx.lck in passes and, once it holds the lock, reports its
// index and how many passes it took, then lets go by exiting. A byte on give_up (when
// given) makes its pass throw; it then reports so and lives on until a second byte.
pid_t start_waiter(int index, int report, int give_up = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  WaiterReport r{index, 0};
  try {
    auto lock = PosixFileSystem().lock("plx.lck", [&](int wake_fd, int timeout_ms) {
      ++r.passes;
      pollfd p[2] = {{wake_fd, POLLIN, 0}, {give_up, POLLIN, 0}};
      ::poll(p, 2, timeout_ms);
      if (p[1].revents != 0) throw std::runtime_error("given up");
    });
    (void)!::write(report, &r, sizeof r);
  } catch (const std::runtime_error&) {
    r.passes = -1;
    (void)!::write(report, &r, sizeof r);
    char b;
    (void)!::read(give_up, &b, 1);
  }
  ::_exit(0);
}

WaiterReport next_report(int report) {
  WaiterReport r;
  if (::read(report, &r, sizeof r) != sizeof r) r.index = -2;
  return r;
}

// Waiters queue for the lock in the kernel, and each release wakes only the next in
// line: every waiter's wait is one pass, however many were ahead of it.
TEST(PosixFileSystem, EachReleaseOfTheLockWakesOnlyTheNextWaiter) {
  ScratchDir dir;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  auto held = PosixFileSystem().lock("plx.lck", {});
  constexpr int kWaiters = 6;
  std::vector<pid_t> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(start_waiter(i, report[1]));
    ASSERT_TRUE(until_queued(i + 1)) << "waiter " << i << " is not in the kernel's queue";
  }
  held.reset();
  for (int i = 0; i < kWaiters; ++i) {
    const WaiterReport r = next_report(report[0]);
    EXPECT_EQ(r.index, i) << "the lock goes to the waiters in the order they came";
    EXPECT_EQ(r.passes, 1) << "waiter " << r.index << " was woken for another's release";
  }
  for (pid_t pid : waiters) ::waitpid(pid, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
}

// A waiter that dies in the queue, or gives up waiting and lives on, holds up nobody:
// the release still reaches the next waiter, and the one that gave up never keeps the
// lock it gets later.
TEST(PosixFileSystem, AWaiterThatDiesOrGivesUpPassesTheLockOn) {
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "first waiter killed" : "first waiter gives up");
    ScratchDir dir;
    int report[2], give_up[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(give_up), 0);
    auto held = PosixFileSystem().lock("plx.lck", {});
    const pid_t first = start_waiter(0, report[1], give_up[0]);
    ASSERT_TRUE(until_queued(1));
    const pid_t second = start_waiter(1, report[1]);
    ASSERT_TRUE(until_queued(2));
    if (killed) {
      ::kill(first, SIGKILL);
      ::waitpid(first, nullptr, 0);
    } else {
      (void)!::write(give_up[1], "x", 1);
      const WaiterReport r = next_report(report[0]);
      EXPECT_EQ(r.index, 0);
      EXPECT_EQ(r.passes, -1);
    }
    held.reset();
    const WaiterReport r = next_report(report[0]);
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.passes, 1);
    ::waitpid(second, nullptr, 0);
    // The lock is free now, though the waiter that gave up still lives.
    int passes = 0;
    held = PosixFileSystem().lock("plx.lck", [&](int, int) { ++passes; });
    EXPECT_EQ(passes, 0);
    held.reset();
    if (!killed) {
      (void)!::write(give_up[1], "x", 1);
      ::waitpid(first, nullptr, 0);
    }
    for (int fd : {report[0], report[1], give_up[0], give_up[1]}) ::close(fd);
  }
}

}  // namespace
}  // namespace bx
