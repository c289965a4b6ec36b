#include "booth/vote.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"
#include "ground/errors.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// Another node holds the vote lock: the door waits in passes (a check point and the
// carrier each time) until it is free, and gives up with 75 after a minute.
TEST(VoteLock, WaitsForAnotherNodeThenGivesUp) {
  struct Case {
    long release_at_wait;  // 0: never
    int number;
    const char* tally;
  } cases[] = {
      {3, 0, "0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},
      {0, err::kAccess, "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    dir.write("voters.dat", "");
    // A second open file description conflicts with the door's, as another process would.
    int other = ::open(kVoteLockFile, O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    Rig rig;
    rig.make_remote();
    rig.s.learn_call().user_name = "Ann";
    rig.s.open_activity_log(rig.files.open_log("plx.log", Sync::kEachLine));
    rig.line.record_msr_reads = true;
    long waits = 0;
    std::size_t carrier_reads = 0;
    rig.waiter.on_wait = [&](long n) {
      waits = n;
      if (n == c.release_at_wait) {
        ::close(other);
        other = -1;
        // A real pass ends once the release reaches the door: so does this one.
        pollfd p{rig.waiter.last.event_fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
      }
    };
    const int number = test::error_of([&] { record_vote(rig.s, Counts{}, "2"); });
    for (const auto& ev : rig.line.events) carrier_reads += (ev == "msr-read");
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(dir.read("plx.vot"), c.tally);
    EXPECT_EQ(dir.read("voters.dat"), number == 0 ? "Ann\r\n" : "");
    EXPECT_GE(carrier_reads, static_cast<std::size_t>(waits)) << "the carrier is watched while waiting";
    if (c.release_at_wait) {
      EXPECT_EQ(waits, c.release_at_wait);
    }
    if (other >= 0) ::close(other);
  }
}

// However the sysop's editor left voters.dat, the name a vote appends is found by the next
// check, and so is every name already there: a last line without a line end, lines ended
// by a lone line feed, and the end mark byte 26 that the door appends after.
TEST(Registry, AppendedNameIsFoundWhateverTheFileEndedWith) {
  const std::string zeros = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  struct Case {
    const char* what;
    std::string registry;
    std::vector<std::string> found_before;  // besides Jane, who is found after the vote
    bool counted;
  } cases[] = {
      {"empty", "", {}, true},
      {"whole lines", "Ann\r\n", {"Ann"}, true},
      {"no line end at the end", "Ann", {"Ann"}, true},
      {"a CR alone ends the last line", "Ann\r", {"Ann"}, true},
      {"a lone LF at the end", "Ann\r\nBo\n", {"Ann"}, true},
      {"an end mark after the last line", "Ann\r\n\x1a", {"Ann"}, true},
      {"voted after an end mark", "Ann\r\n\x1aJane\r\n", {"Ann", "Jane"}, false},
      {"names on both sides of a mark", "Ann\r\n\x1a" "Bo\r\n", {"Ann", "Bo"}, true},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("plx.vot", zeros);
    dir.write("voters.dat", c.registry);
    Rig rig;
    rig.s.learn_call().local = true;
    rig.s.learn_call().user_name = "Jane";
    rig.s.open_activity_log(rig.files.open_log("plx.log", Sync::kEachLine));
    for (const auto& name : c.found_before) EXPECT_TRUE(test::registry_has(rig.s, name)) << c.what << ": " << name;
    EXPECT_EQ(record_vote(rig.s, Counts{}, "1"), c.counted ? Recorded::kCounted : Recorded::kAlreadyVoted) << c.what;
    EXPECT_TRUE(test::registry_has(rig.s, "Jane")) << c.what;
    for (const auto& name : c.found_before) EXPECT_TRUE(test::registry_has(rig.s, name)) << c.what << ": " << name;
    EXPECT_EQ(record_vote(rig.s, Counts{}, "1"), Recorded::kAlreadyVoted) << c.what;
    EXPECT_EQ(dir.read("plx.vot").substr(0, 3), c.counted ? "1\r\n" : "0\r\n") << c.what;
    if (c.counted) {
      EXPECT_TRUE(dir.read("voters.dat").ends_with("Jane\r\n")) << c.what;
    }
  }
}

// plx.vot removed while the caller sat at the menu: the vote is stored on the counts the
// session holds and the caller registered. A plx.vot that is there but short is still the
// error it is, and nothing is registered.
TEST(VoteStore, TallyGoneSinceTheMenuIsStoredFromTheHeldCounts) {
  struct Case {
    const char* what;
    const char* tally;  // nullptr: no plx.vot
    int number;
    const char* stored;
    const char* registry;
  } cases[] = {
      {"gone", nullptr, 0, "3\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n7\r\n", "Ann\r\n"},
      {"short", "4\r\n2\r\n", err::kPastEnd, "4\r\n2\r\n", ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.tally) dir.write("plx.vot", c.tally);
    dir.write("voters.dat", "");
    Rig rig;
    rig.s.learn_call().local = true;
    rig.s.learn_call().user_name = "Ann";
    rig.s.open_activity_log(rig.files.open_log("plx.log", Sync::kEachLine));
    const Counts held{2, 1, 0, 0, 0, 0, 0, 0, 0, 7};
    const int number = test::error_of([&] { record_vote(rig.s, held, "1"); });
    EXPECT_EQ(number, c.number) << c.what;
    EXPECT_EQ(dir.read("plx.vot"), c.stored) << c.what;
    EXPECT_EQ(dir.read("voters.dat"), c.registry) << c.what;
  }
}

// Each flush of a vote in turn fails: the vote fails with 72 and plx.err names the file
// that could not be flushed, so that the sysop knows where to look; every file the vote
// writes is named by one failure or another.
TEST(VoteStore, AFailedFlushIsNamedInTheErrorLog) {
  std::set<std::string> named;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    test::FakeFileSystem fs;
    fs.files[kTallyFile] = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
    fs.files[kRegistryFile] = "";
    fs.fail_flush = n;
    Rig rig;
    rig.s.files = &fs;
    rig.s.learn_call().local = true;
    rig.s.learn_call().user_name = "Ann";
    rig.s.open_activity_log(fs.open_log("plx.log", Sync::kEachLine));
    const int number = test::error_of([&] { record_vote(rig.s, Counts{}, "1"); });
    if (number == 0) break;
    EXPECT_EQ(number, err::kDiskMedia);
    const std::string errors = fs.files["plx.err"];
    EXPECT_TRUE(errors.starts_with("Ballotrix the vote was not stored: flush ")) << errors;
    for (const std::string& file : std::set<std::string>{kVoteLockFile, std::string(kRegistryFile), std::string(kTallyFile)})
      if (errors.find(file) != std::string::npos) named.insert(file);
  }
  // The first vote makes the board's record (voters.dat and plx.vot flushed, plx.lck
  // written), then writes its slot in plx.lck.
  EXPECT_EQ(named, (std::set<std::string>{kVoteLockFile, std::string(kRegistryFile), std::string(kTallyFile)}));
}

// The servers let go of the lock at each step of a vote in turn (a host cut off past
// their timeout) while the door's writes still go through: the door takes no further
// step, the caller is never thanked, no vote line is logged, and plx.err says what
// happened and what to do.
TEST(VoteStore, AVoteStoredAfterTheLockWasLostIsNeverThanked) {
  long steps_of_a_vote = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE("lock lost before step " + std::to_string(n));
    test::FakeFileSystem fs;
    fs.files[kTallyFile] = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
    fs.files[kRegistryFile] = "";
    Rig rig;
    rig.s.files = &fs;
    rig.s.learn_call().local = true;
    rig.s.learn_call().user_name = "Ann";
    rig.s.open_activity_log(fs.open_log("plx.log", Sync::kEachLine));
    const long from = fs.steps;
    fs.before_step = [&](test::FakeFileSystem& f, long step) {
      if (n > 0 && step - from == n) f.locks_lost = true;
    };
    const int number = test::error_of([&] { record_vote(rig.s, Counts{}, "1"); });
    if (n == 0) {
      // The whole vote with the lock kept: counted, for the number of its steps.
      ASSERT_EQ(number, 0);
      steps_of_a_vote = fs.steps - from;
      ASSERT_GT(steps_of_a_vote, 0);
      continue;
    }
    if (n > steps_of_a_vote) break;
    EXPECT_EQ(number, err::kAccess);
    EXPECT_EQ(fs.files["plx.log"].find("voted for screen"), std::string::npos) << fs.files["plx.log"];
    EXPECT_TRUE(fs.files["plx.err"].starts_with("Ballotrix the vote was not stored: plx.lck was no longer locked by "
                                                "this door")) << fs.files["plx.err"];
    // No step after the one the lock was lost in (a rewrite is two) but plx.err's line,
    // and nothing put right without the lock.
    EXPECT_LE(fs.steps - from, n + 2);
  }
}

}  // namespace
}  // namespace bx
