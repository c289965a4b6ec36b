#include "store/vote_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "support/fake_file_system.h"
#include "ground/errors.h"
#include "files/text_files.h"

namespace bx {
namespace {

using test::Crash;
using test::FakeFileSystem;

const std::string kTally = "5\r\n0\r\n9\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n";
const std::string kCountedTally = "5\r\n0\r\n10\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n";
const std::string kRegistry = "Ann\r\nBo";

FakeFileSystem board() {
  FakeFileSystem fs;
  fs.files[kTallyFile] = kTally;
  fs.files[kRegistryFile] = kRegistry;
  return fs;
}

Recorded vote_for_three(FileSystem& fs, const std::string& name = "Cy") {
  RegistryCheck check = check_registry(fs, name);
  const auto lock = lock_board(fs, {});
  return commit_vote(fs, check, 3, nullptr);
}

int lines_equal_to(const std::string& bytes, const std::string& name) {
  int n = 0;
  std::string clean = bytes;
  std::erase(clean, '\x1a');
  for (const std::string& line : split_text_lines(clean)) n += line == name;
  return n;
}

// The board's files but the lock file, which the first lock makes.
std::map<std::string, std::string> board_files(const FakeFileSystem& fs) {
  std::map<std::string, std::string> files = fs.files;
  files.erase(kVoteLockFile);
  return files;
}

enum class State { kCounted, kUntouched, kTorn };

// What the board holds for Cy's vote for screen 3: counted and registered once, neither,
// or anything else (torn); a pending vote or a temporary file left over is torn as well.
State state_of(const FakeFileSystem& fs) {
  if (board_files(fs).size() != 2) return State::kTorn;
  const std::string& tally = fs.files.at(kTallyFile);
  const std::string& registry = fs.files.at(kRegistryFile);
  if (tally == kCountedTally && registry == kRegistry + "\r\nCy\r\n") return State::kCounted;
  if (tally == kTally && registry == kRegistry) return State::kUntouched;
  return State::kTorn;
}

// The recovery of a board stopped after step k, itself stopped after each of its own
// steps and then run whole: the board is never torn.
void recovery_stopped_anywhere_then_whole(const FakeFileSystem& fs, long k,
                                          const std::function<bool(const FakeFileSystem&)>& torn) {
  for (long j = 0;; ++j) {
    FakeFileSystem again = fs;
    again.restart();
    again.steps = 0;
    again.stop_after = j;
    const auto lock = lock_board(again, {});
    try {
      recover(again);
      return;
    } catch (const Crash&) {
    }
    again.restart();
    recover(again);
    EXPECT_FALSE(torn(again)) << "stopped after " << k << ", recovery after " << j;
  }
}

// Stopped dead after every step of a vote, and again after every step of the recovery
// that follows: the next recovery always leaves the vote counted and registered, or
// neither, with nothing left over, and a recovery run once more changes nothing.
// Once it holds the lock, and before anything is read under it, the board's view is
// brought up to date: on GlusterFS's default mount another host's appended name is
// missed otherwise, and the same caller is counted twice.
TEST(VoteStore, TakingTheLockRefreshesTheViewOfTheBoard) {
  test::FakeFileSystem fs;
  {
    const auto lock = lock_board(fs, {});
    EXPECT_EQ(fs.refreshed_under_lock, 1);
  }
  EXPECT_EQ(fs.refreshed_under_lock, 1);
}

TEST(VoteStore, StoppedAfterAnyStepIsCountedAndRegisteredOrNeither) {
  std::vector<State> outcomes;
  for (long k = 0;; ++k) {
    FakeFileSystem fs = board();
    fs.stop_after = k;
    bool finished = false;
    try {
      finished = vote_for_three(fs) == Recorded::kCounted;
    } catch (const Crash&) {
    }
    if (finished) {
      EXPECT_EQ(state_of(fs), State::kCounted);
      break;
    }
    recovery_stopped_anywhere_then_whole(fs, k, [](const FakeFileSystem& f) { return state_of(f) == State::kTorn; });
    fs.restart();
    {
      const auto lock = lock_board(fs, {});
      recover(fs);
    }
    const State s = state_of(fs);
    EXPECT_NE(s, State::kTorn) << "stopped after step " << k;
    outcomes.push_back(s);
    const FakeFileSystem before = fs;
    {
      const auto locked = lock_board(fs, {});
      EXPECT_EQ(recover(fs), Recovery::kNothing);
    }
    EXPECT_EQ(board_files(fs), board_files(before));
    // The caller may vote again exactly when the first vote did not count.
    EXPECT_EQ(vote_for_three(fs), s == State::kCounted ? Recorded::kAlreadyVoted : Recorded::kCounted) << k;
    EXPECT_EQ(state_of(fs), State::kCounted);
  }
  // Both ways out were taken: dropped before the registry step, finished after it.
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), State::kUntouched), outcomes.end());
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), State::kCounted), outcomes.end());
}

// A full disk at each write of a vote (once, or from then on): the vote fails with 61 and
// the board is already whole, or (the disk still full) whole after the next recovery.
TEST(VoteStore, FullDiskAtAnyWriteLeavesTheBoardWhole) {
  for (bool lasting : {false, true}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(lasting ? "full from write " : "write ") + std::to_string(n));
      FakeFileSystem fs = board();
      fs.fail_write = n;
      fs.fail_later = lasting;
      const int number = test::error_of([&] { vote_for_three(fs); });
      if (number == 0) {
        EXPECT_EQ(state_of(fs), State::kCounted);
        EXPECT_GE(n, 3) << "a vote writes three times";
        break;
      }
      EXPECT_EQ(number, err::kDiskFull);
      if (!lasting) {
        EXPECT_NE(state_of(fs), State::kTorn);
      }
      fs.restart();
      {
        const auto locked = lock_board(fs, {});
        recover(fs);
      }
      EXPECT_NE(state_of(fs), State::kTorn);
    }
  }
}

// Each flush of a vote in turn fails (72, as fsync reports a disk that cannot write):
// the vote fails with it, never returns as stored, and the next recovery leaves the vote
// counted and registered, or neither.
TEST(VoteStore, AFailedFlushFailsTheVoteAndLeavesTheBoardWhole) {
  std::set<State> outcomes;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    FakeFileSystem fs = board();
    fs.fail_flush = n;
    const int number = test::error_of([&] { vote_for_three(fs); });
    if (number == 0) {
      EXPECT_EQ(state_of(fs), State::kCounted);
      EXPECT_GT(n, 4) << "the first vote flushes voters.dat, plx.vot, the new record and the folder, then its slot";
      break;
    }
    EXPECT_EQ(number, err::kDiskMedia);
    fs.restart();
    {
      const auto locked = lock_board(fs, {});
      recover(fs);
    }
    EXPECT_NE(state_of(fs), State::kTorn);
    outcomes.insert(state_of(fs));
  }
  // Its caller told that the vote was not stored, the vote is not counted later either.
  EXPECT_EQ(outcomes, (std::set<State>{State::kUntouched}));
}

// A vote that finds a pending vote of another caller first finishes or drops it.
TEST(VoteStore, AVoteFirstPutsRightWhatADeadNodeLeft) {
  struct Case {
    const char* what;
    std::string registry;
    std::string tally_after;  // Dee's vote for screen 1, then Cy's for screen 3
  } cases[] = {
      {"Dee registered: finished", kRegistry + "\r\nDee\r\n", "6\r\n0\r\n10\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n"},
      {"Dee not registered: dropped", kRegistry, kCountedTally},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs = board();
    fs.files[kRegistryFile] = c.registry;
    fs.files[kPendingVoteFile] =
        pending_vote_content({"Dee", {6, 0, 9, 0, 0, 0, 0, 0, 0, 1}});
    fs.files[std::string(kTallyFile) + ".new.77.abc"] = "half";
    EXPECT_EQ(vote_for_three(fs), Recorded::kCounted) << c.what;
    EXPECT_EQ(fs.files.at(kTallyFile), c.tally_after) << c.what;
    EXPECT_EQ(board_files(fs).size(), 2u) << c.what;
    EXPECT_EQ(lines_equal_to(fs.files.at(kRegistryFile), "Dee"), c.registry == kRegistry ? 0 : 1) << c.what;
  }
}

// A host cut off from the file servers inside its vote, after the commit and at its
// registry line, writes its caller's name late when it comes back, once another host has
// registered the name from the record: wherever that line lands among the other host's
// votes (before a vote's registry check, between a check and its append, after the
// last), the next lock's recovery takes it back out, also when it is itself stopped
// after any step and run again: every name once, each counted once.
TEST(VoteStore, ANameWrittenAgainLateByACutOffHostIsTakenBackOut) {
  const auto vote = [](FileSystem& fs, const std::string& name, int screen) {
    RegistryCheck check = check_registry(fs, name);
    const auto lock = lock_board(fs, {});
    return commit_vote(fs, check, screen, nullptr);
  };
  // Its name, where the registry's last line had no line end: "\r\nCut Off\r\n".
  const std::string late = "\r\nCut Off\r\n";
  const std::vector<std::pair<std::string, int>> meanwhile = {{"B1", 1}, {"B2", 3}, {"B3", 3}};
  const std::string tally = "7\r\n0\r\n11\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n1\r\n";  // and Next's for 1
  const std::string registry = kRegistry + late + "B1\r\nB2\r\nB3\r\nNext\r\n";
  for (long k = 1;; ++k) {
    SCOPED_TRACE("the late line before step " + std::to_string(k) + " of the other host's votes");
    FakeFileSystem fs = board();
    ASSERT_EQ(vote(fs, "Cut Off", 7), Recorded::kCounted);
    const long from = fs.steps;
    bool landed = false;
    fs.before_step = [&](FakeFileSystem& f, long step) {
      if (landed || step - from != k) return;
      f.files[kRegistryFile] += late;
      landed = true;
    };
    for (const auto& [name, screen] : meanwhile) ASSERT_EQ(vote(fs, name, screen), Recorded::kCounted);
    fs.before_step = nullptr;
    const bool after_the_last = !landed;
    if (after_the_last) fs.files[kRegistryFile] += late;
    for (long j = 0;; ++j) {
      SCOPED_TRACE("the next recovery stopped after its step " + std::to_string(j));
      FakeFileSystem next = fs;
      next.steps = 0;
      next.stop_after = j;
      bool whole = false;
      try {
        const auto lock = lock_board(next, {});
        recover(next);
        whole = true;
      } catch (const Crash&) {
      }
      next.restart();
      ASSERT_EQ(vote(next, "Next", 1), Recorded::kCounted);
      EXPECT_EQ(next.files.at(kRegistryFile), registry);
      EXPECT_EQ(next.files.at(kTallyFile), tally);
      EXPECT_EQ(board_files(next).size(), 2u);
      if (whole) break;
    }
    if (after_the_last) break;
  }
}

// The pending vote keeps the name byte for byte, whatever bytes it holds, and a damaged
// record is refused rather than guessed at.
TEST(VoteStore, PendingVoteRecord) {
  const Counts counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 1234567890123456};
  for (const std::string& name : std::vector<std::string>{"", "Ann", "two\r\nlines", std::string("nul\0and\x1a", 8), "end\r\n"}) {
    const PendingVote back = parse_pending_vote(pending_vote_content({name, counts}));
    EXPECT_EQ(back.name, name);
    EXPECT_EQ(back.counts, counts);
  }
  const std::string whole = pending_vote_content({"Ann", counts});
  for (const std::string& damaged : std::vector<std::string>{std::string(), whole.substr(0, whole.size() - 1), "vote\r\n9\r\nAnn\r\n",
                                    "vote\r\n99999999999999999999999\r\n", "x" + whole}) {
    const int number = test::error_of([&] { parse_pending_vote(damaged); });
    EXPECT_EQ(number, err::kAccess) << damaged;
  }
}

// A fraction a sysop wrote into plx.vot is counted on exactly, whatever step the vote is
// stopped after: what recovery puts back comes from the counts the vote record keeps.
TEST(VoteStore, AFractionInTheTallyComesBackFromTheRecordExactly) {
  for (long k = 0;; ++k) {
    FakeFileSystem fs = board();
    std::vector<std::string> lines = split_text_lines(kTally);
    lines[2] = "2.5";
    fs.files[kTallyFile] = join_crlf(lines);
    fs.stop_after = k;
    bool finished = false;
    try {
      finished = vote_for_three(fs) == Recorded::kCounted;
    } catch (const Crash&) {
      fs.restart();
      const auto lock = lock_board(fs, {});
      recover(fs);
    }
    const bool registered = lines_equal_to(fs.files.at(kRegistryFile), "Cy") == 1;
    EXPECT_EQ(split_text_lines(fs.files.at(kTallyFile))[2], registered ? "3.5" : "2.5") << "stopped after step " << k;
    if (finished) break;
  }
}

// Counts at the edge are stored as plain integers of any size and read back the same; a
// count the door cannot hold exactly stops the vote before anything changes.
TEST(VoteStore, CountsAtTheEdge) {
  struct Case {
    const char* what;
    std::string line3;   // screen 3's line before the vote
    std::string line10;  // screen 10's line, which the vote leaves alone
    const char* after3;  // "": the vote fails with 5 and nothing changes
    const char* after10;
  } cases[] = {
      {"fifteen nines plus one", "999999999999999", "0", "1000000000000000", "0"},
      {"sixteen digits elsewhere", "0", "1234567890123456", "1", "1234567890123456"},
      {"negative counts", "-1", "-12345", "0", "-12345"},
      {"leading zeros and blanks", " 00042 ", "+7", "43", "7"},
      {"the largest exact count", "9007199254740991", "0", "9007199254740992", "0"},
      {"one past it", "9007199254740992", "0", "", ""},
      {"one past it elsewhere, which a double reads as it", "0", "9007199254740993", "", ""},
      {"seventeen digits elsewhere", "0", "12345678901234567", "", ""},
      {"an exponent past it", "9e99", "0", "", ""},
      {"a fraction stays", "2.5", "0", "3.5", "0"},
      {"a fraction elsewhere keeps its four characters", "0", ".234", "1", ".234"},
      {"a fraction that would need five", ".234", "0", "", ""},
      {"a negative fraction", "-.5", "0", ".5", "0"},
      {"a whole count written with an exponent", "1e3", "0", "1001", "0"},
      {"a fraction of four decimals elsewhere", "0", "1e-4", "", ""},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs = board();
    std::vector<std::string> lines = split_text_lines(kTally);
    lines[2] = c.line3;
    lines[9] = c.line10;
    fs.files[kTallyFile] = join_crlf(lines);
    const auto before = board_files(fs);
    const int number = test::error_of([&] { vote_for_three(fs); });
    if (*c.after3 == '\0') {
      EXPECT_EQ(number, err::kInvalidArgument) << c.what;
      EXPECT_EQ(board_files(fs), before) << c.what;
      continue;
    }
    ASSERT_EQ(number, 0) << c.what;
    const std::vector<std::string> now = split_text_lines(fs.files.at(kTallyFile));
    EXPECT_EQ(now[2], c.after3) << c.what;
    EXPECT_EQ(now[9], c.after10) << c.what;
    EXPECT_EQ(count_of(tally_field(now[2])), count_of(now[2])) << c.what << ": the menu shows the count";
  }
}

// A sysop removes or replaces plx.lck while a node waits for it, and a node that starts
// then makes and locks a new one: the waiter, let in on the old file, takes the new one
// instead, so it does not commit while the later node does.
TEST(VoteLock, LockFileRemovedOrReplacedWhileANodeWaitsIsTakenAgain) {
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> tidy;
  } cases[] = {
      {"removed", [](FakeFileSystem& fs) { fs.remove(kVoteLockFile); }},
      {"replaced", [](FakeFileSystem& fs) { fs.rewrite(kVoteLockFile, ""); }},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs;
    std::unique_ptr<HeldLock> first = lock_board(fs, {}), later;
    int passes = 0;
    const std::unique_ptr<HeldLock> waiter = lock_board(fs, [&](int, int) {
      if (++passes == 1) {
        c.tidy(fs);
        first.reset();
        later = lock_board(fs, {});
      } else {
        later.reset();
      }
    });
    EXPECT_EQ(later, nullptr) << c.what << ": the waiter went on while the later node held plx.lck";
    EXPECT_EQ(passes, 2) << c.what;
    EXPECT_EQ(waiter->stamp().inode, fs.stat(kVoteLockFile)->inode) << c.what;
  }
}

// A sysop removes or replaces plx.lck while a node is inside its commit, at each step of
// it, and a node that starts then makes and locks a new plx.lck: it still waits for the
// first node, and once that is done both votes are counted and registered.
TEST(VoteLock, LockFileRemovedOrReplacedInsideACommitKeepsTheNextNodeOut) {
  struct Waited {};
  const std::string both_counted = "5\r\n0\r\n11\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n";
  for (bool replaced : {false, true}) {
    for (long k = 1;; ++k) {
      SCOPED_TRACE(std::string(replaced ? "replaced" : "removed") + " before step " + std::to_string(k));
      FakeFileSystem fs = board();
      bool tidied = false, waited = false, got_in = false;
      fs.before_step = [&](FakeFileSystem& f, long step) {
        if (step != k || tidied) return;
        tidied = true;
        if (replaced) f.rewrite(kVoteLockFile, "");
        else f.remove(kVoteLockFile);
        try {
          const auto lock = lock_board(f, [&](int, int) {
            waited = true;
            throw Waited{};
          });
          got_in = true;
        } catch (const Waited&) {
        }
      };
      EXPECT_EQ(vote_for_three(fs), Recorded::kCounted);
      if (!tidied) break;
      EXPECT_TRUE(waited);
      EXPECT_FALSE(got_in) << "the next node went in while the first was inside its commit";
      fs.before_step = nullptr;
      EXPECT_EQ(vote_for_three(fs, "Dee"), Recorded::kCounted);
      EXPECT_EQ(fs.files.at(kTallyFile), both_counted);
      EXPECT_EQ(fs.files.at(kRegistryFile), kRegistry + "\r\nCy\r\nDee\r\n");
    }
  }
}

// A pending vote whose name is registered is finished only when its counts are the tally
// as it stands plus one vote (or the tally already); any other plx.pnd (forged counts, a
// damaged record, a link to another board's) is removed with a note, the tally and the
// link's target untouched.
TEST(VoteStore, OnlyAPendingVoteOfThisBoardIsFinished) {
  const std::string dee = pending_vote_content({"Dee", {6, 0, 9, 0, 0, 0, 0, 0, 0, 1}});
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> plant;
    Recovery outcome;
    std::string tally_after;
  } cases[] = {
      {"one vote more", [&](FakeFileSystem& fs) { fs.files[kPendingVoteFile] = dee; }, Recovery::kFinished,
       "6\r\n0\r\n9\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n"},
      {"the tally already stored",
       [](FakeFileSystem& fs) { fs.files[kPendingVoteFile] = pending_vote_content({"Dee", counts_of_tally(kTally)}); },
       Recovery::kFinished, kTally},
      {"forged counts",
       [](FakeFileSystem& fs) {
         fs.files[kPendingVoteFile] = pending_vote_content({"Dee", {-5, 0, 999999999, 0, 0, 0, 0, 0, 0, 1}});
       },
       Recovery::kRefused, kTally},
      {"two votes more",
       [](FakeFileSystem& fs) { fs.files[kPendingVoteFile] = pending_vote_content({"Dee", {7, 0, 9, 0, 0, 0, 0, 0, 0, 1}}); },
       Recovery::kRefused, kTally},
      {"one vote each for two screens",
       [](FakeFileSystem& fs) { fs.files[kPendingVoteFile] = pending_vote_content({"Dee", {6, 1, 9, 0, 0, 0, 0, 0, 0, 1}}); },
       Recovery::kRefused, kTally},
      {"a damaged record", [](FakeFileSystem& fs) { fs.files[kPendingVoteFile] = "vote\r\n3\r\nDee"; }, Recovery::kRefused,
       kTally},
      {"a link to another board's",
       [&](FakeFileSystem& fs) {
         fs.links[kPendingVoteFile] = "../b/plx.pnd";
         fs.files["../b/plx.pnd"] = dee;
       },
       Recovery::kRefused, kTally},
      {"a FIFO", [](FakeFileSystem& fs) { fs.fifos.insert(kPendingVoteFile); }, Recovery::kRefused, kTally},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs = board();
    fs.files[kRegistryFile] = kRegistry + "\r\nDee\r\n";
    c.plant(fs);
    std::vector<std::string> notes;
    Recovery got = Recovery::kNothing;
    {
      const auto locked = lock_board(fs, {});
      EXPECT_NO_THROW(got = recover(fs, [&](const std::string& text) { notes.push_back(text); })) << c.what;
    }
    EXPECT_EQ(got, c.outcome) << c.what;
    EXPECT_EQ(fs.files.at(kTallyFile), c.tally_after) << c.what;
    EXPECT_FALSE(fs.exists(kPendingVoteFile)) << c.what;
    EXPECT_EQ(notes.size(), c.outcome == Recovery::kRefused ? 1u : 0u) << c.what;
    for (const std::string& note : notes) EXPECT_TRUE(note.starts_with("plx.pnd ")) << note;
    if (fs.files.count("../b/plx.pnd")) {
      EXPECT_EQ(fs.files.at("../b/plx.pnd"), dee) << c.what;
    }
  }
}

// A plx.vot that is a link (nodes of several folders sharing a tally, each folder with a
// lock and registry of its own) is refused at the first recovery, before any vote.
TEST(VoteStore, ATallySharedThroughALinkIsRefused) {
  FakeFileSystem fs = board();
  fs.files["../shared/plx.vot"] = fs.files.at(kTallyFile);
  fs.files.erase(kTallyFile);
  fs.links[kTallyFile] = "../shared/plx.vot";
  int number = 0;
  std::string detail;
  try {
    const auto lock = lock_board(fs, {});
    recover(fs);
  } catch (const DoorError& e) {
    number = e.number;
    detail = e.detail;
  }
  EXPECT_EQ(number, err::kAccess);
  EXPECT_TRUE(detail.starts_with("plx.vot is a symbolic link")) << detail;
  EXPECT_THROW(vote_for_three(fs), DoorError);
  EXPECT_EQ(fs.files.at("../shared/plx.vot"), kTally);
}

const std::string kZeroTally = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
const std::vector<ArchiveFile> kStandings = {{"standings.txt", "the standings"}};

std::string reset_board(FileSystem& fs) {
  const auto lock = lock_board(fs, {});
  recover(fs);
  return commit_reset(fs, "2026-12-24_120000", kStandings);
}

enum class Contest { kGoesOn, kReset, kTorn };

// What the board holds after a reset was begun: the old contest and no archive of it,
// the new contest and the whole archive, or anything else (torn), a plx.pnd or a
// temporary file or folder left over among it.
Contest contest_of(const FakeFileSystem& fs) {
  const std::string a = "archive/2026-12-24_120000/";
  const std::map<std::string, std::string> old_contest = {{std::string(kTallyFile), kTally}, {std::string(kRegistryFile), kRegistry}};
  const std::map<std::string, std::string> new_contest = {{std::string(kTallyFile), kZeroTally},
                                                          {std::string(kRegistryFile), ""},
                                                          {a + kTallyFile, kTally},
                                                          {a + kRegistryFile, kRegistry},
                                                          {a + "standings.txt", "the standings"}};
  const auto files = board_files(fs);
  const std::set<std::string> folders(fs.dirs.begin(), fs.dirs.end());
  if (files == old_contest && (folders.empty() || folders == std::set<std::string>{"archive"})) return Contest::kGoesOn;
  if (files == new_contest && folders == std::set<std::string>{"archive", "archive/2026-12-24_120000"})
    return Contest::kReset;
  return Contest::kTorn;
}

// A reset stopped dead after every step, and its recovery after every step of its own:
// the next whole recovery leaves the old contest, or the new one with the whole archive,
// with nothing left over; a recovery run once more changes nothing.
TEST(ResetStore, StoppedAfterAnyStepIsTheOldContestOrTheNewOneWithItsArchive) {
  std::vector<Contest> outcomes;
  for (long k = 0;; ++k) {
    FakeFileSystem fs = board();
    fs.stop_after = k;
    bool finished = false;
    try {
      reset_board(fs);
      finished = true;
    } catch (const Crash&) {
    }
    if (finished) {
      EXPECT_EQ(contest_of(fs), Contest::kReset);
      break;
    }
    recovery_stopped_anywhere_then_whole(fs, k, [](const FakeFileSystem& f) { return contest_of(f) == Contest::kTorn; });
    fs.restart();
    {
      const auto locked = lock_board(fs, {});
      recover(fs);
    }
    const Contest c = contest_of(fs);
    EXPECT_NE(c, Contest::kTorn) << "stopped after step " << k;
    outcomes.push_back(c);
    const auto before = board_files(fs);
    {
      const auto locked = lock_board(fs, {});
      EXPECT_EQ(recover(fs), Recovery::kNothing);
    }
    EXPECT_EQ(board_files(fs), before);
  }
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), Contest::kGoesOn), outcomes.end());
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), Contest::kReset), outcomes.end());
}

// A full disk at each write of a reset: 61, and the old contest whole.
TEST(ResetStore, FullDiskAtAnyWriteLeavesTheOldContest) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    FakeFileSystem fs = board();
    fs.fail_write = n;
    const int number = test::error_of([&] { reset_board(fs); });
    if (number == 0) {
      EXPECT_EQ(contest_of(fs), Contest::kReset);
      break;
    }
    EXPECT_EQ(number, err::kDiskFull);
    EXPECT_NE(contest_of(fs), Contest::kTorn);
  }
}

// Each flush of a reset in turn fails (72): the reset fails with it, and the next
// recovery leaves the old contest or the new one with its whole archive.
TEST(ResetStore, AFailedFlushFailsTheResetAndLeavesOneContest) {
  std::set<Contest> outcomes;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("flush " + std::to_string(n));
    FakeFileSystem fs = board();
    fs.fail_flush = n;
    const int number = test::error_of([&] { reset_board(fs); });
    if (number == 0) {
      EXPECT_EQ(contest_of(fs), Contest::kReset);
      break;
    }
    EXPECT_EQ(number, err::kDiskMedia);
    fs.restart();
    {
      const auto locked = lock_board(fs, {});
      recover(fs);
    }
    EXPECT_NE(contest_of(fs), Contest::kTorn);
    outcomes.insert(contest_of(fs));
  }
  EXPECT_EQ(outcomes, (std::set<Contest>{Contest::kGoesOn, Contest::kReset}));
}

// The servers let go of the lock at each step of a reset in turn (a host cut off past
// their timeout) while its writes still go through: it takes no further step and puts
// nothing right (another host may be voting), fails saying why, and the next holder's
// recovery leaves one contest whole.
TEST(ResetStore, AResetWhoseLockWasLostTakesNoFurtherStep) {
  long steps_of_a_reset = 0;
  std::set<Contest> outcomes;
  for (long n = 0;; ++n) {
    SCOPED_TRACE("lock lost before step " + std::to_string(n));
    FakeFileSystem fs = board();
    std::string detail;
    long from = 0;
    const int number = test::error_of([&] {
      const auto lock = lock_board(fs, {});
      recover(fs);
      from = fs.steps;
      fs.before_step = [&](FakeFileSystem& f, long step) {
        if (n > 0 && step - from == n) f.locks_lost = true;
      };
      try {
        commit_reset(fs, "2026-12-24_120000", kStandings, lock.get());
      } catch (const DoorError& e) {
        detail = e.detail;
        throw;
      }
    });
    fs.before_step = nullptr;
    if (n == 0) {
      ASSERT_EQ(number, 0);
      steps_of_a_reset = fs.steps - from;
      continue;
    }
    if (n > steps_of_a_reset) break;
    EXPECT_EQ(number, err::kAccess);
    EXPECT_TRUE(detail.starts_with("plx.lck was no longer locked by this reset")) << detail;
    // No step after the one the lock was lost in (a rewrite is two, a copy three).
    EXPECT_LE(fs.steps - from, n + 3);
    fs.locks_lost = false;
    {
      const auto locked = lock_board(fs, {});
      recover(fs);
    }
    EXPECT_NE(contest_of(fs), Contest::kTorn);
    outcomes.insert(contest_of(fs));
  }
  EXPECT_EQ(outcomes, (std::set<Contest>{Contest::kGoesOn, Contest::kReset}));
}

// A plx.pnd that names a reset of which the board holds no trace (an older archive, a
// folder outside archive/) is removed with a note; the contest goes on.
TEST(ResetStore, APendingResetThatIsNotThisBoardsIsRefused) {
  struct Case {
    const char* what;
    std::string record;
    Recovery outcome;
  } cases[] = {
      {"an older contest's archive", pending_reset_content("archive/old"), Recovery::kRefused},
      {"a folder outside archive/", "reset\r\n../b\r\nend\r\n", Recovery::kRefused},
      {"a folder inside another", "reset\r\narchive/old/x\r\nend\r\n", Recovery::kRefused},
      {"a damaged record", "reset\r\narchive/old", Recovery::kRefused},
      {"no archive yet", pending_reset_content("archive/new"), Recovery::kResetDropped},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs = board();
    fs.dirs = {"archive", "archive/old", "../b"};
    fs.files["archive/old/plx.vot"] = kZeroTally;
    fs.files["archive/old/voters.dat"] = "Zed\r\n";
    fs.files[kPendingVoteFile] = c.record;
    std::vector<std::string> notes;
    {
      const auto locked = lock_board(fs, {});
      EXPECT_EQ(recover(fs, [&](const std::string& text) { notes.push_back(text); }), c.outcome) << c.what;
    }
    EXPECT_EQ(notes.size(), 1u) << c.what;
    EXPECT_EQ(fs.files.at(kTallyFile), kTally) << c.what;
    EXPECT_EQ(fs.files.at(kRegistryFile), kRegistry) << c.what;
    EXPECT_FALSE(fs.exists(kPendingVoteFile)) << c.what;
  }
}

// A missing plx.vot at the moment of the vote is made from the counts the session holds.
TEST(VoteStore, MissingTallyIsMadeFromTheCountsHeld) {
  FakeFileSystem fs = board();
  fs.files.erase(kTallyFile);
  const Counts held{5, 0, 9, 0, 0, 0, 0, 0, 0, 1};
  RegistryCheck check = check_registry(fs, "Cy");
  {
    const auto locked = lock_board(fs, {});
    EXPECT_EQ(commit_vote(fs, check, 3, &held), Recorded::kCounted);
  }
  EXPECT_EQ(state_of(fs), State::kCounted);
  fs.files.erase(kTallyFile);
  RegistryCheck other = check_registry(fs, "Dee");
  {
    const auto locked = lock_board(fs, {});
    EXPECT_THROW(commit_vote(fs, other, 3, nullptr), DoorError);
  }
}

}  // namespace
}  // namespace bx
