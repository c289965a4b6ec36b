// The vote store: recording one vote as one commit, and putting the board right after a
// process died in the middle of one. Plain functions over a board's FileSystem, for the
// door and the sysop's tools alike.
//
// A vote costs one flush: its slot is written into the vote record in plx.lck and
// flushed through the locked descriptor (the commit, see vote_record.h); then the name
// is appended to voters.dat and plx.vot given the new counts (one byte in place where
// that is all that changes, else a new file renamed over it), neither flushed.
// A checkpoint (before a slot would overwrite one not yet checkpointed, before a reset)
// flushes the files and the folder. Whoever takes the vote lock next runs recover(),
// which brings the files up to date with the slots since the checkpoint: so after a
// kill or a power cut at any instant every committed vote is counted and registered,
// and no other is either. It also takes back out a vote's line that a host cut off from
// the file servers inside that vote appended late, after the next holder had registered
// the name from the record.
//
// A name too long for a slot goes the older way, in four steps each complete in itself:
//   1. the pending vote (the name and the new counts) is written to plx.pnd;
//   2. the name is appended to voters.dat;
//   3. plx.vot is replaced with the new counts;
//   4. plx.pnd is removed;
// every one flushed. recover() finishes a plx.pnd whose name is in the registry (step 3
// again, then 4) and drops any other, cutting out what a power cut left of its registry
// line (the first bytes of it, or zeros). A plx.pnd the door did not write so (a link, a
// damaged record, counts that are not the tally as it stands plus one vote) is dropped
// too, the tally untouched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "store/registry.h"
#include "store/tally.h"

namespace bx {

inline constexpr const char* kPendingVoteFile = "plx.pnd";
// Far more than ten counts and a name ever take; a bigger plx.vot or plx.pnd is not the
// door's own and is refused (14).
inline constexpr std::size_t kStoreFileLimit = 1024 * 1024;

struct PendingVote {
  std::string name;
  Counts counts{};
  // voters.dat's length before the name was appended (none in a record of an older door).
  std::optional<std::uint64_t> registry_size = std::nullopt;
};

// plx.pnd's content: a first line "vote", the name's length in bytes, the name (taken
// byte for byte, whatever it holds), the ten counts, "at <registry_size>", a last line
// "end".
std::string pending_vote_content(const PendingVote& vote);
// Throws DoorError 75 for a file that is not a whole pending vote.
PendingVote parse_pending_vote(std::string_view bytes);

// Takes the board's vote lock (see FileSystem::lock). A plx.lck removed or replaced
// while this waited (a sysop tidying the folder) is let go and the file named so now is
// locked instead, so that two processes never both hold "the" lock.
std::unique_ptr<HeldLock> lock_board(FileSystem& fs, const LockWaitPass& pass);

// kRefused: a plx.pnd that was no pending vote or reset of this board, removed untouched.
enum class Recovery { kNothing, kFinished, kDropped, kRefused, kResetFinished, kResetDropped };

// Told, for the sysop's log, what recovery found wrong and what it did about it.
using RecoveryNote = std::function<void(const std::string&)>;

// Finishes or drops a vote or a reset a dead process left pending and removes the
// temporary files and folders of dead processes' rewrites. Safe to run again at any point, also after it was itself
// cut short. The vote lock must be held. A plx.vot that is a symbolic link is refused
// (75): the lock, the pending vote and the registry are per folder, so nodes of two
// folders sharing one tally would lose each other's votes.
Recovery recover(FileSystem& fs, const RecoveryNote& note = {});

enum class Recorded { kCounted, kAlreadyVoted };

// Records a vote for the screen: recovery first, then the check brought up to date (a
// name found there voted meanwhile on another node, and nothing changes), the counts
// read from plx.vot (or, when plx.vot is missing, taken from if_missing, or 53
// without it), then the four steps. A count that cannot be held exactly (5), a full disk
// or a file-size limit (61) fail before a step or leave the board as if the vote had
// not been made. The vote lock must be held; when it is given as lock, it is looked at
// before each step, and once it is lost (see HeldLock::still_held) no further step is
// taken and nothing is put right: 75, the rest left to the next holder.
Recorded commit_vote(FileSystem& fs, RegistryCheck& check, ScreenNumber screen, const Counts* if_missing = nullptr,
                     const RecoveryNote& note = {}, const HeldLock* lock = nullptr);

// Throws 75, saying what happened and what the sysop should do, unless the lock is
// still held.
void check_still_locked(const HeldLock& lock);

// Where reset keeps the contests it ended, one folder each.
inline constexpr const char* kArchiveDir = "archive";

// A file of an archived contest besides its plx.vot and voters.dat (the standings).
struct ArchiveFile {
  std::string name;
  std::string content;
};

// plx.pnd's content for a reset: a first line "reset", the archive folder, "end".
std::string pending_reset_content(const std::string& folder);
// The archive folder a pending reset names; 75 for a damaged record or a folder that is
// not one of archive/'s own.
std::string parse_pending_reset(std::string_view bytes);

// Ends the contest as one commit, like a vote:
//   1. the pending reset (the archive folder's name) is written to plx.pnd;
//   2. plx.vot, voters.dat and the extra files are written into a new temporary folder,
//      which is then renamed to archive/<stamp> (or <stamp>-2, -3, ... when taken);
//   3. plx.vot is replaced with zero counts, voters.dat with an empty file;
//   4. plx.pnd is removed.
// recover() finishes a pending reset whose archive folder holds the contest the board
// holds (step 3 again, then 4) and drops any other, with its temporary folder. So at
// every instant the board holds the old contest, or the new one and the whole archive.
// Returns the archive folder. The vote lock must be held and recover() have run; a
// failure (a full disk, 61) leaves the old contest. When the lock is given as lock, it is
// looked at before each step and after the last, and once it is lost no further step is
// taken and nothing is put right: 75, the rest left to the next holder's recovery.
std::string commit_reset(FileSystem& fs, const std::string& stamp, const std::vector<ArchiveFile>& extra,
                         const HeldLock* lock = nullptr);

}  // namespace bx
