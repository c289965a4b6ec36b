// Several real processes recording votes on one board directory at the same moment, and
// a process killed while it stores the tally.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "booth/catalogue.h"
#include "booth/vote.h"
#include "files/posix_file_system.h"
#include "files/text_files.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// Child exit statuses.
constexpr int kCounted = 0, kAlready = 1, kFailed = 2;

// Forks one voter that waits for the start signal (every write end of the pipe closed)
// and then records its vote for the screen, as a node of the board would.
pid_t fork_voter(const int start[2], const std::string& name, int screen) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int status = kFailed;
  try {
    ::close(start[1]);
    char byte;
    while (::read(start[0], &byte, 1) > 0) {
    }
    Rig rig;
    rig.s.learn_call().local = true;
    rig.s.learn_call().user_name = name;
    rig.s.open_activity_log(rig.files.open_log("plx.log", Sync::kEachLine));
    rig.wait_for_real();
    status = record_vote(rig.s, Counts{}, std::to_string(screen)) == Recorded::kCounted ? kCounted : kAlready;
  } catch (...) {
  }
  ::_exit(status);
}

std::vector<std::string> file_lines(const std::string& path) { return split_text_lines(read_file_bytes(path)); }

TEST(VoteConcurrency, EveryNodeVotingAtOnceIsCounted) {
  struct Case {
    const char* name;
    std::vector<std::string> voters;  // one process each
  } cases[] = {
      {"twelve callers", {"Ann", "Bob", "Cy", "Di", "Ed", "Flo", "Gus", "Hal", "Ida", "Jo", "Kim", "Lu"}},
      {"one caller on six nodes", {"Ann", "Ann", "Ann", "Ann", "Ann", "Ann"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("plx.vot", "5\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    dir.write("voters.dat", "");
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> pids;
    std::map<int, double> expected;  // screen -> votes added
    std::set<std::string> names(c.voters.begin(), c.voters.end());
    for (std::size_t i = 0; i < c.voters.size(); ++i) pids.push_back(fork_voter(start, c.voters[i], int(i % 10) + 1));
    ::close(start[0]);
    ::close(start[1]);  // go
    int counted = 0, already = 0;
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_NE(code, kFailed) << c.name;
      (code == kCounted ? counted : already) += 1;
    }
    EXPECT_EQ(counted, static_cast<int>(names.size())) << c.name;
    EXPECT_EQ(already, static_cast<int>(c.voters.size() - names.size())) << c.name;

    Count total;
    PosixFileSystem here;
    for (const Count count : counts_of(read_tally(here))) total += count;
    EXPECT_EQ(total, Count(5 + names.size())) << c.name;
    const auto registry = file_lines("voters.dat");
    EXPECT_EQ(registry.size(), names.size()) << c.name;
    EXPECT_EQ(std::set<std::string>(registry.begin(), registry.end()), names) << c.name;
    EXPECT_EQ(file_lines("plx.log").size(), names.size()) << c.name;
  }
}

// A process stores two tallies in turn as fast as it can; whoever reads meanwhile, and
// after the process is killed in the middle of it, finds one of the two whole.
TEST(VoteConcurrency, TallyIsWholeWhateverMomentTheWriterDies) {
  const Counts a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Counts b{123456, 0, 99999, 1, 0, 0, 0, 0, 0, 7777777};
  auto content = [](const Counts& counts) {
    std::string out;
    for (const Count v : counts) out += std::to_string(v.thousandths() / 1000) + "\r\n";
    return out;
  };
  for (int round = 0; round < 5; ++round) {
    ScratchDir dir;
    PosixFileSystem here;
    store_tally(here, a);
    pid_t pid = ::fork();
    if (pid == 0) {
      try {
        for (;;) {
          store_tally(here, b);
          store_tally(here, a);
        }
      } catch (...) {
      }
      ::_exit(kFailed);
    }
    // Read along until the writer has been seen changing the file a few times, then kill it
    // at some moment of its loop.
    std::string seen = content(a);
    for (int changes = 0; changes < 4 + round;) {
      const std::string now = dir.read("plx.vot");
      ASSERT_TRUE(now == content(a) || now == content(b)) << "read while storing: " << now;
      if (now != seen) ++changes, seen = now;
    }
    ::usleep(static_cast<useconds_t>(round * 300));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was still storing when it was killed";
    const std::string last = dir.read("plx.vot");
    EXPECT_TRUE(last == content(a) || last == content(b)) << last;
    EXPECT_TRUE(counts_of(read_tally(here)) == a || counts_of(read_tally(here)) == b);
  }
}

}  // namespace
}  // namespace bx
