// The power cut at every instant of a vote, of the recovery after one and of a reset:
// at each cut, the disks the cut can leave (what was only cached lost in any way a disk
// may lose it, see tests/support/power_cut.h), the next session's recovery on each, and
// then the board must hold every thanked vote, each counted exactly when its name is
// registered, no name twice and no stray line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/posix_file_system.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "store/vote_record.h"
#include "store/vote_store.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::CrashState;
using test::booted;
using test::Crash;
using test::FakeFileSystem;

// How many crash states one cut may give before they are sampled, and the sample.
constexpr std::size_t kAllUpTo = 512;
constexpr std::size_t kSample = 48;

const Counts kBase{5, 0, 9, 0, 0, 0, 0, 0, 0, 19};
const std::string kRegistry = "Ann\r\nBo\r\n";

struct Voter {
  std::string name;
  int screen;
};
// Each votes for a screen of its own, so the tally tells whose votes were counted.
const std::vector<Voter> kVoters{{"Cy", 3}, {"Dee", 1}, {"Eve", 7}, {"Flo", 8}, {"Gus", 10}};

// A board whose plx.lck holds no record yet (slots 0: the door makes its own), or a
// record of that many slots, so that the votes go round it and checkpoint.
FakeFileSystem board(std::size_t slots = 0) {
  FakeFileSystem fs;
  fs.files[kTallyFile] = tally_content(kBase);
  fs.files[kRegistryFile] = kRegistry;
  if (slots > 0) {
    std::string record = std::string(kRecordStart, '\0') + record_header(slots);
    record.resize(kRecordStart + kRecordHeaderSize + slots * kRecordSlotSize, '\0');
    fs.files[kVoteLockFile] = record;
  }
  fs.track_power();
  return fs;
}

// The next session: takes the lock and puts the board right; what fails it is a fault.
std::string next_session(FakeFileSystem& fs) {
  const auto lock = lock_board(fs, {});
  try {
    recover(fs);
  } catch (const DoorError& e) {
    return "the next session fails (" + std::to_string(e.number) + "): " + e.detail;
  }
  return "";
}

// A file's bytes on one line, for a message.
std::string shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

// What is wrong with the board after the cut and recovery ("" when nothing): the
// registry is the first names plus some voters, each once; the tally is the first counts
// plus one vote for each voter registered; every thanked voter is among them.
std::string fault_of(const FakeFileSystem& fs, std::size_t thanked) {
  if (!fs.files.count(kRegistryFile)) return "voters.dat is gone";
  if (!fs.files.count(kTallyFile)) return "plx.vot is gone";
  if (fs.files.count(kPendingVoteFile)) return "plx.pnd is left over";
  const std::string& registry = fs.files.at(kRegistryFile);
  if (!registry.starts_with(kRegistry)) return "the registry lost a name: " + shown(registry);
  std::vector<std::string> lines = split_text_lines(registry.substr(kRegistry.size()));
  Counts want = kBase;
  std::vector<bool> seen(kVoters.size(), false);
  for (const std::string& line : lines) {
    const auto v = std::find_if(kVoters.begin(), kVoters.end(), [&](const Voter& x) { return x.name == line; });
    if (v == kVoters.end()) return "the registry holds a line no voter wrote: \"" + shown(line) + "\"";
    const std::size_t i = static_cast<std::size_t>(v - kVoters.begin());
    if (seen[i]) return line + " is registered twice";
    seen[i] = true;
    want[static_cast<std::size_t>(v->screen - 1)] += 1;
  }
  for (std::size_t i = 0; i < thanked; ++i)
    if (!seen[i]) return kVoters[i].name + " was thanked and is not registered";
  Counts got{};
  try {
    got = counts_of_tally(fs.files.at(kTallyFile));
  } catch (const DoorError& e) {
    return "plx.vot cannot be read: " + e.detail;
  }
  if (got != want) return "the tally is not one vote for each name registered: " + shown(fs.files.at(kTallyFile));
  return "";
}

// The voters vote one after another until the power is cut after the given number of
// events; returns how many were thanked (or, with none cut, all).
std::size_t vote_until_cut(FakeFileSystem& fs, long cut) {
  fs.cut_after = cut;
  std::size_t thanked = 0;
  try {
    for (const Voter& v : kVoters) {
      RegistryCheck check = check_registry(fs, v.name);
      const auto lock = lock_board(fs, {});
      commit_vote(fs, check, v.screen);
      ++thanked;
    }
  } catch (const Crash&) {
  }
  return thanked;
}

struct Tally {
  long cuts = 0;
  long states = 0;
  long faults = 0;
  std::string first;
  void fault(const std::string& what) {
    if (faults++ == 0) first = what;
  }
};

// Every cut of the votes, every state it leaves, the next session's recovery.
Tally explore_votes(std::size_t slots, const std::function<void(FakeFileSystem&)>& weaken = {}) {
  Tally t;
  for (long cut = 0;; ++cut) {
    FakeFileSystem fs = board(slots);
    if (weaken) weaken(fs);
    const std::size_t thanked = vote_until_cut(fs, cut);
    // The last cut comes after every vote was thanked.
    const bool ended = !fs.dead();
    ++t.cuts;
    for (const CrashState& s : fs.power->crash_states(kAllUpTo, kSample, static_cast<unsigned>(cut))) {
      ++t.states;
      FakeFileSystem next = booted(s);
      std::string fault = next_session(next);
      if (fault.empty()) fault = fault_of(next, thanked);
      if (!fault.empty()) t.fault("cut after event " + std::to_string(cut) + " (" + s.how + "): " + fault);
    }
    if (ended) break;
  }
  return t;
}

// Five votes on a board whose record the first of them makes, and on one whose record of
// three slots they go round, checkpointing on the way.
TEST(PowerCut, EveryInstantOfFiveVotesLeavesEveryThankedVoteAndNothingTorn) {
  for (std::size_t slots : {std::size_t{0}, std::size_t{3}}) {
    const Tally t = explore_votes(slots);
    EXPECT_EQ(t.faults, 0) << t.first;
    EXPECT_GT(t.cuts, 20);
    std::printf("five votes, %s: %ld cuts, %ld crash states, %ld faults\n",
                slots ? "a record of 3 slots" : "the record made by the first", t.cuts, t.states, t.faults);
  }
}

// The tests above find nothing only because they can find something: each flush of the
// commit (the slot's) and of the checkpoint left out in turn, some cut loses a thanked
// vote or tears one.
TEST(PowerCut, ACommitWithAFlushLeftOutIsCaught) {
  const std::vector<std::string> flushes{kVoteLockFile, std::string(kRegistryFile), std::string(kTallyFile),
                                         "the board's folder"};
  for (const std::string& left_out : flushes) {
    const Tally t = explore_votes(3, [&](FakeFileSystem& fs) {
      fs.skip_flush = [left_out](const std::string& what) { return what == left_out; };
    });
    EXPECT_GT(t.faults, 0) << "without the flush of " << left_out;
    std::printf("without the flush of %s: %ld cuts, %ld crash states, %ld faults; first: %s\n", left_out.c_str(),
                t.cuts, t.states, t.faults, t.first.c_str());
  }
}

// The recovery that follows a cut is itself cut at every instant: the session after
// that puts the board right all the same.
TEST(PowerCut, EveryInstantOfARecoveryLeavesTheBoardWhole) {
  Tally t;
  long recoveries = 0;
  for (long cut = 0;; ++cut) {
    FakeFileSystem fs = board(3);
    const std::size_t thanked = vote_until_cut(fs, cut);
    if (!fs.dead()) break;
    for (const CrashState& s : fs.power->crash_states(64, 8, static_cast<unsigned>(cut))) {
      {
        FakeFileSystem probe = booted(s);
        next_session(probe);
        std::map<std::string, std::string> before = s.files, after = probe.files;
        before.erase(kVoteLockFile);
        after.erase(kVoteLockFile);
        if (before == after) continue;  // recovery has nothing to do
      }
      ++recoveries;
      for (long again = 0;; ++again) {
        FakeFileSystem next = booted(s);
        next.cut_after = again;
        try {
          next_session(next);
          break;
        } catch (const Crash&) {
        }
        ++t.cuts;
        for (const CrashState& r : next.power->crash_states(64, 16, static_cast<unsigned>(again))) {
          ++t.states;
          FakeFileSystem last = booted(r);
          std::string fault = next_session(last);
          if (fault.empty()) fault = fault_of(last, thanked);
          if (!fault.empty())
            t.fault("vote cut after " + std::to_string(cut) + " (" + s.how + "), recovery cut after " +
                    std::to_string(again) + " (" + r.how + "): " + fault);
        }
      }
    }
  }
  EXPECT_GT(recoveries, 0);
  EXPECT_EQ(t.faults, 0) << t.first;
  std::printf("recoveries: %ld pending votes, %ld cuts, %ld crash states, %ld faults\n", recoveries, t.cuts,
              t.states, t.faults);
}

// A reset cut at every instant, after two votes the record holds and the files have
// only in the cache: the board holds the old contest whole (those votes in it), or the
// new one and an archive that holds the old one whole; a reset that returned is the new
// one.
Tally explore_reset(const std::function<void(FakeFileSystem&)>& weaken = {}) {
  const std::string old_tally = tally_content(with_vote(with_vote(kBase, 3), 1));
  const std::string old_registry = kRegistry + "Cy\r\nDee\r\n";
  Tally t;
  for (long cut = 0;; ++cut) {
    FakeFileSystem fs = board(3);
    for (const Voter& v : {kVoters[0], kVoters[1]}) {
      RegistryCheck check = check_registry(fs, v.name);
      const auto lock = lock_board(fs, {});
      commit_vote(fs, check, v.screen);
    }
    if (weaken) weaken(fs);
    fs.cut_after = fs.events + cut;
    bool done = false;
    try {
      const auto lock = lock_board(fs, {});
      recover(fs);
      commit_reset(fs, "20270104-1500", {{"standings.txt", "who won"}});
      done = true;
    } catch (const Crash&) {
    }
    ++t.cuts;
    for (const CrashState& s : fs.power->crash_states(kAllUpTo, kSample, static_cast<unsigned>(cut))) {
      ++t.states;
      FakeFileSystem next = booted(s);
      std::string fault = next_session(next);
      const std::string tally = next.files.count(kTallyFile) ? next.files.at(kTallyFile) : "(none)";
      const std::string registry = next.files.count(kRegistryFile) ? next.files.at(kRegistryFile) : "(none)";
      const std::string archive = "archive/20270104-1500/";
      const bool archived = next.files.count(archive + kTallyFile) && next.files.at(archive + kTallyFile) == old_tally &&
                            next.files.count(archive + kRegistryFile) &&
                            next.files.at(archive + kRegistryFile) == old_registry &&
                            next.files.count(archive + "standings.txt") &&
                            next.files.at(archive + "standings.txt") == "who won";
      if (!fault.empty()) {
      } else if (next.files.count(kPendingVoteFile)) fault = "plx.pnd is left over";
      else if (tally == old_tally && registry == old_registry) {
        if (done) fault = "a reset that was done was taken back";
      } else if (tally == tally_content(Counts{}) && registry.empty()) {
        if (!archived) fault = "the new contest began without the old one archived whole";
      } else {
        fault = "the board holds neither contest: tally " + shown(tally) + ", registry " + shown(registry);
      }
      if (!fault.empty()) t.fault("cut after event " + std::to_string(cut) + " (" + s.how + "): " + fault);
    }
    if (done) break;
  }
  return t;
}

TEST(PowerCut, EveryInstantOfAResetLeavesOneContestWhole) {
  const Tally t = explore_reset();
  EXPECT_EQ(t.faults, 0) << t.first;
  std::printf("reset: %ld cuts, %ld crash states, %ld faults\n", t.cuts, t.states, t.faults);
  for (const std::string left_out : {"the folder of archive/20270104-1500", "the folder of voters.dat", "plx.pnd"}) {
    const Tally weak = explore_reset([&](FakeFileSystem& fs) {
      fs.skip_flush = [left_out](const std::string& what) { return what == left_out; };
    });
    EXPECT_GT(weak.faults, 0) << "without the flush of " << left_out;
    std::printf("reset without the flush of %s: %ld cuts, %ld crash states, %ld faults; first: %s\n",
                left_out.c_str(), weak.cuts, weak.states, weak.faults, weak.first.c_str());
  }
}

// On a real disk: what a power cut left of a name's line (here its first bytes, and zeros
// for the rest) is cut back out of voters.dat by the next session, and a registry that
// the record does not describe so is left as it is.
TEST(PowerCut, ATornRegistryLineIsTakenBackOnARealDisk) {
  struct Case {
    const char* what;
    std::string tail;
    bool taken_back;
  } cases[] = {
      {"the first bytes", "C", true},
      {"zeros where the rest did not arrive", std::string("Cy\0\0", 4), true},
      {"a line end before it", "\r\nC", true},
      {"a name the sysop added", "Zed\r\n", false},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    dir.write(std::string(kTallyFile), tally_content(kBase));
    dir.write(std::string(kRegistryFile), kRegistry + c.tail);
    dir.write(kPendingVoteFile, pending_vote_content({"Cy", with_vote(kBase, 3), kRegistry.size()}));
    PosixFileSystem fs(dir.path());
    {
      const auto lock = lock_board(fs, {});
      EXPECT_EQ(recover(fs), Recovery::kDropped) << c.what;
    }
    EXPECT_EQ(dir.read(std::string(kRegistryFile)), c.taken_back ? kRegistry : kRegistry + c.tail) << c.what;
    EXPECT_EQ(dir.read(std::string(kTallyFile)), tally_content(kBase)) << c.what;
    EXPECT_FALSE(dir.exists(kPendingVoteFile)) << c.what;
  }
}

// The record keeps the registry's length; one without it (an older door's) still reads.
TEST(PowerCut, ThePendingVoteKeepsTheRegistryLength) {
  const PendingVote back = parse_pending_vote(pending_vote_content({"Ann", kBase, 123456789012}));
  EXPECT_EQ(back.registry_size, std::optional<std::uint64_t>(123456789012));
  EXPECT_EQ(parse_pending_vote(pending_vote_content({"Ann", kBase})).registry_size, std::nullopt);
}

}  // namespace
}  // namespace bx

namespace bx {
namespace {

// What the record does not explain is a sysop's edit, and stays: the files are taken
// as they are and the record closed, so that a later session does not undo the edit.
TEST(VoteRecord, AnEditTheRecordDoesNotExplainIsKept) {
  const std::string edited_tally = tally_content(Counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> edit;
    std::string tally, registry;
  } cases[] = {
      {"the tally edited", [&](FakeFileSystem& fs) { fs.files[kTallyFile] = edited_tally; }, edited_tally,
       kRegistry + "Cy\r\nDee\r\n"},
      {"the registry emptied", [](FakeFileSystem& fs) { fs.files[kRegistryFile] = ""; },
       tally_content(with_vote(with_vote(kBase, 3), 1)), ""},
      {"a name added by hand", [](FakeFileSystem& fs) { fs.files[kRegistryFile] += "Zed\r\n"; },
       tally_content(with_vote(with_vote(kBase, 3), 1)), kRegistry + "Cy\r\nDee\r\nZed\r\n"},
      // A tally like one the door wrote before the votes is no leftover when the
      // registry was started again too: the record speaks for neither any more.
      {"the contest started again by hand, the tally as it was",
       [](FakeFileSystem& fs) {
         fs.files[kRegistryFile] = "";
         fs.files[kTallyFile] = tally_content(kBase);
       },
       tally_content(kBase), ""},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs = board();
    for (const Voter& v : {kVoters[0], kVoters[1]}) {  // two votes the record holds
      RegistryCheck check = check_registry(fs, v.name);
      const auto lock = lock_board(fs, {});
      commit_vote(fs, check, v.screen);
    }
    c.edit(fs);
    std::vector<std::string> notes;
    for (int session = 0; session < 2; ++session) {
      const auto lock = lock_board(fs, {});
      recover(fs, [&](const std::string& text) { notes.push_back(text); });
    }
    EXPECT_EQ(fs.files.at(kTallyFile), c.tally) << c.what;
    EXPECT_EQ(fs.files.at(kRegistryFile), c.registry) << c.what;
    EXPECT_EQ(notes.size(), c.registry == kRegistry + "Cy\r\nDee\r\nZed\r\n" ? 0u : 1u) << c.what;
    // And the board goes on: a new vote is counted on what the sysop left.
    RegistryCheck check = check_registry(fs, "Hal");
    {
      const auto lock = lock_board(fs, {});
      EXPECT_EQ(commit_vote(fs, check, 2), Recorded::kCounted) << c.what;
    }
    EXPECT_EQ(counts_of_tally(fs.files.at(kTallyFile)), with_vote(counts_of_tally(c.tally), 2)) << c.what;
  }
}

// A name too long for a slot is committed through plx.pnd, every step flushed, and a
// power cut anywhere in it leaves it counted and registered, or neither.
TEST(VoteRecord, ANameTooLongForASlotIsCommittedThroughAPendingVote) {
  const std::string name(kLongestSlotName + 1, 'x');
  for (long cut = 0;; ++cut) {
    FakeFileSystem fs = board(3);
    fs.cut_after = cut;
    bool thanked = false;
    try {
      RegistryCheck check = check_registry(fs, name);
      const auto lock = lock_board(fs, {});
      thanked = commit_vote(fs, check, 3) == Recorded::kCounted;
    } catch (const Crash&) {
    }
    for (const CrashState& s : fs.power->crash_states(kAllUpTo, kSample, static_cast<unsigned>(cut))) {
      FakeFileSystem next = booted(s);
      EXPECT_EQ(next_session(next), "") << s.how;
      const std::string& registry = next.files.at(kRegistryFile);
      ASSERT_TRUE(registry.starts_with(kRegistry)) << s.how;
      // A line cut before its LF still ends at its CR.
      const std::vector<std::string> added = split_text_lines(registry.substr(kRegistry.size()));
      const bool registered = added == std::vector<std::string>{name};
      EXPECT_TRUE(registered || added.empty()) << cut << " " << s.how << ": " << shown(registry);
      EXPECT_EQ(next.files.at(kTallyFile), tally_content(registered ? with_vote(kBase, 3) : kBase)) << s.how;
      if (thanked) {
        EXPECT_TRUE(registered) << s.how;
      }
    }
    if (thanked) break;
  }
}

}  // namespace
}  // namespace bx
