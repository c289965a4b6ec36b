#include "store/vote_store.h"

#include <charconv>

#include "terminal/errors.h"
#include "terminal/files.h"

namespace bx {
namespace {

[[noreturn]] void damaged(const std::string& why) {
  throw DoorError{err::kAccess, std::string(kPendingVoteFile) + " is damaged: " + why};
}

// Takes "<text>\r\n" off the front of bytes.
std::string_view take_line(std::string_view& bytes) {
  const std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) damaged("a line is not ended");
  const std::string_view line = bytes.substr(0, end);
  bytes.remove_prefix(end + 2);
  return line;
}

}  // namespace

std::string pending_vote_content(const PendingVote& vote) {
  std::string out = "vote\r\n" + std::to_string(vote.name.size()) + "\r\n" + vote.name + "\r\n";
  out += tally_content(vote.counts);
  out += "end\r\n";
  return out;
}

PendingVote parse_pending_vote(std::string_view bytes) {
  PendingVote vote;
  if (take_line(bytes) != "vote") damaged("no first line");
  const std::string_view length = take_line(bytes);
  std::size_t n = 0;
  const auto parsed = std::from_chars(length.data(), length.data() + length.size(), n);
  if (length.empty() || parsed.ptr != length.data() + length.size() || parsed.ec != std::errc() ||
      n > bytes.size() || bytes.size() - n < 2 || bytes.substr(n, 2) != "\r\n")
    damaged("the name's length is wrong");
  vote.name = bytes.substr(0, n);
  bytes.remove_prefix(n + 2);
  for (double& count : vote.counts) count = count_of(take_line(bytes));
  if (bytes != "end\r\n") damaged("no last line");
  return vote;
}

std::unique_ptr<HeldLock> lock_board(FileSystem& fs, const LockWaitPass& pass) {
  return fs.lock(kVoteLockFile, pass);
}

Recovery recover(FileSystem& fs) {
  fs.sweep_temporaries(kTallyFile);
  fs.sweep_temporaries(kPendingVoteFile);
  if (!fs.exists(kPendingVoteFile)) return Recovery::kNothing;
  const PendingVote vote = parse_pending_vote(read_file(fs, kPendingVoteFile, kStoreFileLimit));
  // The name was not registered when the vote was begun (that was checked under the
  // same lock), so finding it now means the registry step was done.
  const bool registered = fs.exists(kRegistryFile) && check_registry(fs, vote.name).found();
  if (registered) fs.rewrite(kTallyFile, tally_content(vote.counts));
  fs.remove(kPendingVoteFile);
  return registered ? Recovery::kFinished : Recovery::kDropped;
}

Recorded commit_vote(FileSystem& fs, RegistryCheck& check, double choice, const Counts* if_missing) {
  recover(fs);
  update_registry_check(fs, check);
  if (check.found()) return Recorded::AlreadyVoted;
  Counts counts{};
  if (if_missing != nullptr && !fs.exists(kTallyFile))
    counts = *if_missing;
  else
    counts = counts_of_tally(read_file(fs, kTallyFile, kStoreFileLimit));
  const PendingVote vote{check.scan.name(), with_vote(counts, choice)};
  const std::string pending = pending_vote_content(vote);
  const std::string tally = tally_content(vote.counts);
  fs.rewrite(kPendingVoteFile, pending);
  try {
    register_name(fs, check);
    fs.rewrite(kTallyFile, tally);
    fs.remove(kPendingVoteFile);
  } catch (const DoorError&) {
    // A full disk: drop the vote now if the name did not get in, else try to finish it.
    try {
      recover(fs);
    } catch (const DoorError&) {
    }
    throw;
  }
  return Recorded::Counted;
}

}  // namespace bx
