#include "store/vote_store.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/text_files.h"
#include "ground/errors.h"
#include "store/vote_record.h"

namespace bx {
namespace {

constexpr std::string_view kResetStart = "reset\r\n";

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
  if (vote.registry_size) out += "at " + std::to_string(*vote.registry_size) + "\r\n";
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
  for (Count& count : vote.counts) count = count_of(take_line(bytes));
  if (bytes.starts_with("at ")) {
    const std::string_view at = take_line(bytes).substr(3);
    std::uint64_t size = 0;
    const auto read = std::from_chars(at.data(), at.data() + at.size(), size);
    if (at.empty() || read.ptr != at.data() + at.size() || read.ec != std::errc()) damaged("the registry's length is wrong");
    vote.registry_size = size;
  }
  if (bytes != "end\r\n") damaged("no last line");
  return vote;
}

namespace {

// plx.lck's lock and the folder's, let go of in that order: the folder first, so that a
// waiter woken by plx.lck's close finds both free.
class BoardLock : public HeldLock {
 public:
  BoardLock(std::unique_ptr<HeldLock> file, std::unique_ptr<HeldLock> folder)
      : file_(std::move(file)), folder_(std::move(folder)) {}
  FileStamp stamp() const override { return file_->stamp(); }
  bool still_held() const override { return file_->still_held(); }

 private:
  std::unique_ptr<HeldLock> file_;
  std::unique_ptr<HeldLock> folder_;  // destroyed first
};

}  // namespace

std::unique_ptr<HeldLock> lock_board(FileSystem& fs, const LockWaitPass& pass) {
  for (;;) {
    std::unique_ptr<HeldLock> lock = fs.lock(kVoteLockFile, pass);
    const std::optional<FileStamp> named = fs.stat(kVoteLockFile);
    // The file locked is no longer plx.lck: a process that starts now locks the new one.
    if (!named || !named->same_file(lock->stamp())) continue;
    // plx.lck removed while its holder is inside a commit gives a newcomer a plx.lck of
    // its own: the folder's lock, which no tidying can remove, keeps it out until the
    // holder is done. plx.lck stays the lock of nodes on other machines (a network
    // file system's locks on a folder hold only on one machine) and of older doors.
    auto held = std::make_unique<BoardLock>(std::move(lock), fs.lock_folder(pass));
    // Deliberately, and before anything is read under the lock: what another host
    // appended before it let go must be seen (see FileSystem::refresh_view).
    fs.refresh_view();
    return held;
  }
}

namespace {

void refuse_linked_tally(FileSystem& fs) {
  if (!fs.is_link(kTallyFile)) return;
  throw DoorError{err::kAccess, std::string(kTallyFile) +
                                    " is a symbolic link; a tally shared by nodes of several folders loses votes, "
                                    "since each folder has its own lock and registry: make " + kTallyFile +
                                    " a plain file and run the nodes that share it in one folder"};
}

// Whether after is before with one vote added (one count exactly one more).
bool one_vote_more(const Counts& after, const Counts& before) {
  int changed = 0;
  for (int k = 0; k < kScreens; ++k) {
    if (after[k] == before[k]) continue;
    if (after[k] != before[k] + 1) return false;
    ++changed;
  }
  return changed == 1;
}

void tell(const RecoveryNote& note, const std::string& text) {
  if (note) note(text);
}

// plx.pnd as the door wrote it, or nothing for a link, a file that is not plain, too
// big or damaged: such a file is no vote of this board. Other failures (a read error)
// are thrown, since the vote might be one.
std::optional<PendingVote> pending_vote(FileSystem& fs, const RecoveryNote& note) {
  try {
    return parse_pending_vote(read_file(fs, kPendingVoteFile, kStoreFileLimit));
  } catch (const DoorError& e) {
    if (e.number != err::kAccess && e.number != err::kOutOfStringSpace && e.number != err::kInvalidArgument) throw;
    tell(note, std::string(kPendingVoteFile) + " is not a pending vote of this board (" + e.detail +
                   "); removed it, the tally and registry unchanged");
    return std::nullopt;
  }
}

// When plx.pnd is a pending reset: the archive folder it names, or "" for a damaged
// one (told, and to be removed); nothing when it is no reset.
std::optional<std::string> pending_reset(FileSystem& fs, const RecoveryNote& note) {
  std::string bytes;
  try {
    bytes = read_file(fs, kPendingVoteFile, kStoreFileLimit);
  } catch (const DoorError& e) {
    if (e.number != err::kAccess && e.number != err::kOutOfStringSpace) throw;
    return std::nullopt;  // the vote reader says what is wrong with it
  }
  if (!bytes.starts_with(kResetStart)) return std::nullopt;
  try {
    return parse_pending_reset(bytes);
  } catch (const DoorError& e) {
    tell(note, std::string(kPendingVoteFile) + " is not a pending reset of this board (" + e.detail +
                   "); removed it, the contest unchanged");
    return std::string();
  }
}

// Finishes a registered pending vote: only one that is the tally as it stands plus one
// vote (or the tally already, once the tally step was done) is the door's own.
Recovery finish(FileSystem& fs, const PendingVote& vote, const RecoveryNote& note) {
  if (!fs.exists(kTallyFile)) {
    // Made from the counts a session held: no other node can have counted in between.
    fs.rewrite(kTallyFile, tally_content(vote.counts));
    return Recovery::kFinished;
  }
  const Counts now = counts_of_tally(read_file(fs, kTallyFile, kStoreFileLimit));
  if (vote.counts == now) return Recovery::kFinished;
  if (one_vote_more(vote.counts, now)) {
    fs.rewrite(kTallyFile, tally_content(vote.counts));
    return Recovery::kFinished;
  }
  tell(note, std::string(kPendingVoteFile) + " holds counts that are not " + kTallyFile +
                 " plus one vote; removed it, the tally unchanged (check " + kTallyFile + ")");
  return Recovery::kRefused;
}

// Whether tail is the first bytes of line, or those with zeros for bytes that never
// reached the disk.
bool torn_start_of(std::string_view tail, std::string_view line) {
  if (tail.size() > line.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (tail[i] != line[i] && tail[i] != '\0') return false;
  return true;
}

// A vote dropped before its name got in whole: a power cut in the registry step can
// leave part of the appended line (its first bytes, or zeros where the rest did not
// arrive), which would stand as a name with no vote. Only that tail, the door's own, is
// cut back out; a registry that is otherwise than the record says is left alone.
void take_back_torn_line(FileSystem& fs, const PendingVote& vote, const RecoveryNote& note) {
  if (!vote.registry_size) return;
  const std::optional<FileStamp> now = fs.stat(kRegistryFile);
  if (!now || now->size <= *vote.registry_size || now->size - *vote.registry_size > vote.name.size() + 4) return;
  const std::unique_ptr<FileReader> in = fs.open(kRegistryFile);
  in->seek(*vote.registry_size);
  std::string tail(now->size - *vote.registry_size, '\0');
  std::size_t got = 0;
  while (got < tail.size())
    if (const std::size_t n = in->read(tail.data() + got, tail.size() - got)) got += n;
    else break;
  tail.resize(got);
  if (!torn_start_of(tail, vote.name + "\r\n") && !torn_start_of(tail, "\r\n" + vote.name + "\r\n")) return;
  fs.cut_short(kRegistryFile, *vote.registry_size);
  tell(note, "cut back out of " + std::string(kRegistryFile) +
                 " the part of a name's line that a vote cut short by a power cut left; the vote was not counted");
}

// The bytes of a board file, or none when it is missing.
std::string bytes_of(FileSystem& fs, const FileName& name, std::size_t limit) {
  return fs.exists(name) ? read_file(fs, name, limit) : std::string();
}

// Whether the board file a is empty or missing.
bool empty_or_missing(FileSystem& fs, const FileName& a) {
  return !fs.exists(a) || fs.open(a)->stamp().size == 0;
}

// Whether two board files hold the same bytes, read side by side a piece at a time, so
// that a registry of any size costs little memory; false when b is missing.
bool same_bytes(FileSystem& fs, const FileName& a, const FileName& b) {
  if (!fs.exists(b)) return false;
  const std::unique_ptr<FileReader> x = fs.open(a), y = fs.open(b);
  if (x->stamp().size != y->stamp().size) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    const std::size_t n = x->read(p.data(), p.size());
    std::size_t m = 0;
    while (m < n) {
      const std::size_t got = y->read(q.data() + m, n - m);
      if (got == 0) return false;
      m += got;
    }
    if (n == 0) return y->read(q.data(), 1) == 0;
    if (std::memcmp(p.data(), q.data(), n) != 0) return false;
  }
}

// Step 3 of a reset; before_each runs before each of its two writes.
void start_new_contest(FileSystem& fs, const std::function<void()>& before_each) {
  before_each();
  fs.rewrite(kTallyFile, tally_content(Counts{}));
  before_each();
  fs.rewrite(kRegistryFile, "");
}

// Finishes a pending reset whose archive is whole and holds the contest on the board
// (or the new contest, once step 3 was begun); drops any other with its temporary
// folder.
Recovery recover_reset(FileSystem& fs, const std::string& folder, const RecoveryNote& note) {
  fs.remove_temporary_dirs(folder);
  if (!fs.exists(folder)) {
    tell(note, "dropped a reset that was cut short before its archive " + folder + " was whole; the contest goes on");
    return Recovery::kResetDropped;
  }
  const std::string tally = bytes_of(fs, kTallyFile, kStoreFileLimit);
  const bool tally_ok = tally == tally_content(Counts{}) ||
                        tally == bytes_of(fs, folder + "/" + kTallyFile, kStoreFileLimit);
  const bool registry_ok = empty_or_missing(fs, kRegistryFile) ||
                           same_bytes(fs, kRegistryFile, folder + "/" + kRegistryFile);
  if (!tally_ok || !registry_ok) {
    tell(note, std::string(kPendingVoteFile) + " names the archive " + folder +
                   ", which does not hold the contest on the board; removed it, the contest unchanged");
    return Recovery::kRefused;
  }
  start_new_contest(fs, [] {});
  tell(note, "finished a reset that was cut short after archiving the contest in " + folder + "/");
  return Recovery::kResetFinished;
}

bool archive_folder_ok(std::string_view folder) {
  const std::string prefix = std::string(kArchiveDir) + "/";
  if (!folder.starts_with(prefix)) return false;
  const std::string_view own = folder.substr(prefix.size());
  if (own.empty() || own == "." || own == "..") return false;
  for (char c : own)
    if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

}  // namespace

std::string pending_reset_content(const std::string& folder) {
  return std::string(kResetStart) + folder + "\r\nend\r\n";
}

std::string parse_pending_reset(std::string_view bytes) {
  if (take_line(bytes) != "reset") damaged("no first line");
  const std::string folder(take_line(bytes));
  if (bytes != "end\r\n") damaged("no last line");
  if (!archive_folder_ok(folder)) damaged("the archive folder is not one of " + std::string(kArchiveDir) + "/'s own");
  return folder;
}

namespace {

// ---- The vote record in plx.lck (see vote_record.h) ----

// Where the record stands: its slot count, its latest slot and its checkpoint.
struct RecordState {
  std::size_t slots = kRecordSlots;
  std::uint64_t latest = 0;
  std::uint64_t checkpoint = 0;
  // plx.vot's counts when recovery read it whole and found them the latest vote's.
  std::optional<Counts> tally;
  // Whether a vote came last (not a checkpoint, a new record or a reset's).
  bool vote_last = false;
  // The registry's note, read with the record from the start of plx.lck.
  std::optional<RegistryNote> note;
};

// Flushes what the record speaks for: voters.dat, plx.vot (written in place by most
// votes) and the folder's renames.
void flush_board_files(FileSystem& fs) {
  if (fs.exists(kRegistryFile)) fs.sync_file(kRegistryFile);
  if (fs.exists(kTallyFile)) fs.sync_file(kTallyFile);
  fs.sync_folder("to keep plx.vot and voters.dat as the vote record in plx.lck has them");
}

// The files flushed, then a slot that says every vote so far is in them on the disk.
void write_checkpoint(FileSystem& fs, RecordState& r) {
  flush_board_files(fs);
  RecordSlot slot;
  slot.kind = RecordSlot::Kind::kCheckpoint;
  slot.seq = slot.checkpoint = r.latest + 1;
  fs.write_locked(kVoteLockFile, slot_offset(slot.seq, r.slots), slot_bytes(slot));
  r.latest = r.checkpoint = slot.seq;
}

// A plx.lck that holds no record (a new board, an older door's, one a sysop removed) is
// made one: the files are flushed first, since the votes a lost record held may not be
// on the disk yet; the slots are written out whole, so that a slot's later write never
// needs room or changes the file's size; then the folder, for plx.lck's own entry.
RecordState make_record(FileSystem& fs) {
  if (fs.exists(kRegistryFile)) fs.sync_file(kRegistryFile);
  if (fs.exists(kTallyFile)) fs.sync_file(kTallyFile);
  // Written from the start, the registry's note as it is, so that no part is a hole.
  std::string bytes = fs.read_locked(kVoteLockFile, kRecordStart);
  bytes.resize(kRecordStart, '\0');
  bytes += record_header(kRecordSlots);
  bytes.resize(kRecordStart + kRecordHeaderSize + kRecordSlots * kRecordSlotSize, '\0');
  fs.write_locked(kVoteLockFile, 0, bytes);
  fs.sync_folder("to keep plx.vot and voters.dat as the vote record in plx.lck has them");
  return RecordState{};
}

// Whether tail, past what both hold, is the rest of want torn: bytes of it or zeros.
bool torn_rest_of(std::string_view tail, std::string_view want) {
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (tail[i] != '\0' && (i >= want.size() || tail[i] != want[i])) return false;
  return true;
}

// How voters.dat is brought up to date: cut back to cut_at, then append added. With
// repeats, lines were taken out from before some votes' lines, which then no longer
// stand where their slots say, so the record is to be closed with a checkpoint.
struct RegistryMend {
  std::uint64_t cut_at = 0;
  std::string added;
  bool repeats = false;
};

// voters.dat must hold each pending vote's line where the record says. What a power cut
// left of them (lines missing, cut off, or zeros) is to be cut back and appended again.
// A line that repeats a name registered above it, among them or after the last, is a
// host's late write: cut off from the file servers inside its vote, after the commit,
// it appended its caller's name when it came back, which another host had registered
// from the record meanwhile; such lines are to be taken out, the votes' lines after them
// appended again (a mend a power cut stops is finished by the next, since the repeats
// and the lines that follow are told apart from the record alone). A registry that is
// otherwise (shorter than the record knew, other bytes there) was edited, and is to be
// left as it is: foreign says so. Nothing is written here.
std::optional<RegistryMend> judge_registry(FileSystem& fs, const FileStamp& now, FileReader* open_registry,
                                           const std::vector<const RecordSlot*>& pending, const RecoveryNote& note,
                                           bool& foreign) {
  const std::uint64_t from = pending.front()->registry_size;
  if (now.size < from) {
    foreign = true;
    tell(note, std::string(kRegistryFile) + " is shorter than the vote record knew it (edited?): left it as it is");
    return std::nullopt;
  }
  const RecordSlot& last = *pending.back();
  // Enough for every pending line where its slot says and a few repeats after them.
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(
                       now.size - from, std::max(last.registry_size, from) - from + last.line().size() + 4096)),
                   '\0');
  {
    // The caller's reader of voters.dat will do while it is open on the file there now;
    // it is put where it is wanted, as every reader of it does before reading.
    std::unique_ptr<FileReader> opened;
    FileReader* in = open_registry;
    if (in == nullptr || !in->stamp().same_file(now)) in = (opened = fs.open(kRegistryFile)).get();
    in->seek(from);
    std::size_t got = 0;
    while (got < tail.size())
      if (const std::size_t n = in->read(tail.data() + got, tail.size() - got)) got += n;
      else break;
    tail.resize(got);
  }
  const std::string_view t = tail;
  std::vector<std::string> registered;  // the pending votes' lines found so far
  std::optional<std::uint64_t> cut;     // where the first repeat begins
  std::string again;                    // the lines after it, to append again
  bool behind = false;                  // lines before where their slots say: a mend was stopped after its cut
  std::size_t at = 0;
  // Steps over repeats of the lines registered above, up to until, and not over next.
  const auto skip_repeats = [&](std::size_t until, std::string_view next) {
    while (at < until && (next.empty() || !t.substr(at).starts_with(next))) {
      const auto again_here = [&](const std::string& l) { return t.substr(at).starts_with(l); };
      const auto repeated = std::find_if(registered.begin(), registered.end(), again_here);
      if (repeated == registered.end()) return;
      if (!cut) cut = from + at;
      at += repeated->size();
    }
  };
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const RecordSlot& p = *pending[i];
    const std::string line = p.line();
    if (p.registry_size < from) {
      foreign = true;  // a registry cut back between the votes
      return std::nullopt;
    }
    const std::uint64_t r = p.registry_size - from;  // where the slot says its line is
    // Repeats appended before this vote's registry check, then one between it and the
    // vote's own append.
    skip_repeats(r, line);
    const bool in_place = at == r;  // else before it (behind) or past it (an edit)
    if (in_place) skip_repeats(t.size(), line);
    if ((in_place || at < r) && t.compare(at, line.size(), line) == 0) {
      behind = behind || at < r;
      registered.push_back(line);
      if (cut) again += line;
      at += line.size();
      continue;
    }
    // From here on what a power cut left of this line and the rest (or of what a stopped
    // mend was putting back), or an edit.
    std::string rest;
    for (std::size_t j = i; j < pending.size(); ++j) rest += pending[j]->line();
    if ((!in_place && at > r) || !torn_rest_of(t.substr(at), rest)) {
      foreign = true;
      tell(note, std::string(kRegistryFile) +
                     " holds other names where the vote record has its own (edited?): left "
                     "it as it is");
      return std::nullopt;
    }
    return RegistryMend{cut.value_or(from + at), again + rest, cut.has_value() || behind || at < r};
  }
  skip_repeats(t.size(), "");
  const std::string_view beyond = t.substr(at);
  // Zeros a power cut left at the end are cut off; another writer's lines are kept.
  const bool zeros = !beyond.empty() && beyond.find_first_not_of('\0') == std::string_view::npos;
  if (!cut && !behind) {
    if (!zeros) return std::nullopt;
    return RegistryMend{from + at, ""};
  }
  // What lies past what was read is not known: then it is left as it is.
  if (tail.size() < now.size - from) return std::nullopt;
  return RegistryMend{cut.value_or(from + at), again + std::string(zeros ? std::string_view() : beyond), true};
}

// Whether bytes are what a power cut can leave of the door's writes of wants: the writes
// in place each kept or lost, a file replaced whole or torn, so each byte is one that
// some want has there, or zero.
bool mixed_from(std::string_view bytes, const std::vector<std::string>& wants) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') continue;
    bool found = false;
    for (const std::string& w : wants) found = found || (i < w.size() && w[i] == bytes[i]);
    if (!found) return false;
  }
  return true;
}

// plx.vot must hold the latest vote's counts. One holding what the door wrote before or
// at a pending vote (whole, or mixed and torn by a power cut) is to be rewritten from the
// record (true); any other bytes are an edit, to be kept, and a missing one was removed
// by hand (foreign). tally gets the counts when plx.vot holds the latest already.
bool judge_tally(FileSystem& fs, const std::vector<const RecordSlot*>& pending, const RecoveryNote& note,
                 bool& foreign, std::optional<Counts>& tally) {
  const RecordSlot& last = *pending.back();
  const std::string want = tally_content(last.after);
  bool leftover = false;
  if (!fs.exists(kTallyFile)) {
    foreign = true;
    return false;
  }
  {
    const std::string bytes = read_file(fs, kTallyFile, kStoreFileLimit);
    if (bytes == want) {
      tally = last.after;
      return false;
    }
    std::vector<std::string> wrote{tally_content(pending.front()->before)};
    for (const RecordSlot* p : pending) wrote.push_back(tally_content(p->after));
    leftover = mixed_from(bytes, wrote);
  }
  if (!leftover) {
    foreign = true;
    tell(note, std::string(kTallyFile) + " holds counts the vote record does not explain (edited?): kept them");
    return false;
  }
  return true;
}

// plx.vot brought to the counts after a vote, without a flush. Most votes change one
// digit of one count: when plx.vot is known to hold the counts before (recovery read it
// whole under this lock), that byte alone is written in place, which a reader without
// the lock sees old or new and a power cut leaves old, new or torn (which the record
// mends); any other change replaces the file (a new file renamed over it).
void store_tally(FileSystem& fs, const std::optional<Counts>& now, const Counts& after) {
  const std::string want = tally_content(after);
  if (now) {
    const std::string was = tally_content(*now);
    if (was.size() == want.size()) {
      std::size_t differ = 0, at = 0;
      for (std::size_t i = 0; i < want.size(); ++i)
        if (was[i] != want[i]) ++differ, at = i;
      if (differ == 1) {
        fs.write_at(kTallyFile, at, std::string_view(want).substr(at, 1));
        return;
      }
    }
  }
  fs.rewrite_cached(kTallyFile, want);
}

// Reads the record and brings the files up to date with it. A record that no longer
// speaks for one of the files (edited, replaced, removed) speaks for neither: both are
// left as they are and the record is closed with a checkpoint.
bool settle_record(FileSystem& fs, RecordState& state, const RecoveryNote& note, FileReader* open_registry = nullptr) {
  const std::string bytes =
      fs.read_locked(kVoteLockFile, kRecordStart + kRecordHeaderSize + kMostRecordSlots * kRecordSlotSize);
  const Record record = parse_record(bytes);
  if (!record.slots) {
    state = make_record(fs);  // which keeps the note as it is
    state.note = note_in(bytes);
    return false;
  }
  state.note = note_in(bytes);
  state.slots = *record.slots;
  state.latest = record.latest();
  state.checkpoint = record.checkpoint();
  state.vote_last = !record.valid.empty() && record.valid.back().kind == RecordSlot::Kind::kVote;
  const std::vector<const RecordSlot*> pending = record.pending();
  if (pending.empty()) return false;
  bool foreign = false;
  std::optional<RegistryMend> registry;
  if (const std::optional<FileStamp> now = fs.stat(kRegistryFile))
    registry = judge_registry(fs, *now, open_registry, pending, note, foreign);
  const bool tally = judge_tally(fs, pending, note, foreign, state.tally);
  if (foreign) {
    state.tally.reset();
    write_checkpoint(fs, state);
    return false;
  }
  if (registry) {
    fs.cut_short(kRegistryFile, registry->cut_at);
    if (!registry->added.empty()) fs.append_cached(kRegistryFile, registry->added);
    if (registry->repeats)
      tell(note, "took out of " + std::string(kRegistryFile) +
                     " a name written again late by a host that was cut off from the file servers inside its vote "
                     "(it is counted once)");
    else if (!registry->added.empty())
      tell(note, "put back into " + std::string(kRegistryFile) + " from the vote record the names a power cut took");
  }
  if (tally) {
    fs.rewrite_cached(kTallyFile, tally_content(pending.back()->after));
    state.tally = pending.back()->after;
  }
  // The votes' lines no longer stand where their slots say.
  if (registry && registry->repeats) write_checkpoint(fs, state);
  return registry || tally;
}

// Removes plx.pnd once recovery is done with it, then passes on what it found: a note
// that says "removed it" is never written about a plx.pnd that is still there (a folder
// cannot be removed so, and stops every session until the sysop removes it).
Recovery done_with_pending(FileSystem& fs, Recovery outcome, const std::vector<std::string>& notes,
                           const RecoveryNote& note) {
  try {
    fs.remove(kPendingVoteFile);
  } catch (DoorError& e) {
    e.detail = std::string(kPendingVoteFile) + " is no pending vote or reset of this board and cannot be removed (" +
               e.detail + "): remove it; the door never makes a folder there";
    throw;
  }
  for (const std::string& text : notes) tell(note, text);
  return outcome;
}

// A plx.pnd left by a vote or a reset cut short.
Recovery recover_pending(FileSystem& fs, const RecoveryNote& told) {
  std::vector<std::string> notes;
  const RecoveryNote note = [&notes](const std::string& text) { notes.push_back(text); };
  if (const std::optional<std::string> folder = pending_reset(fs, note)) {
    const Recovery outcome = folder->empty() ? Recovery::kRefused : recover_reset(fs, *folder, note);
    return done_with_pending(fs, outcome, notes, told);
  }
  const std::optional<PendingVote> vote = pending_vote(fs, note);
  Recovery outcome = Recovery::kRefused;
  if (vote) {
    // The name was not registered when the vote was begun (that was checked under the
    // same lock), so finding it now means the registry step was done.
    const bool registered = fs.exists(kRegistryFile) && check_registry(fs, vote->name).found();
    if (registered) {
      outcome = finish(fs, *vote, note);
    } else {
      take_back_torn_line(fs, *vote, note);
      outcome = Recovery::kDropped;
    }
  }
  return done_with_pending(fs, outcome, notes, told);
}

// open_registry, when given, is a reader of voters.dat the caller keeps open (its check's).
Recovery recover_board(FileSystem& fs, const RecoveryNote& note, RecordState& record,
                       FileReader* open_registry = nullptr) {
  refuse_linked_tally(fs);
  // A vote may leave a new plx.vot behind; the other temporary files come only from a
  // reset or a long name's vote, which write plx.pnd after a checkpoint, so they are
  // looked for when plx.pnd is there, when no vote came since the last checkpoint, or
  // when the files were behind the record. The one look at the folder on every lock
  // take is also what makes a network file system's client look again at the folder's
  // entries, which another machine may have changed.
  // plx.vot is no link (just refused), so its temporary files are looked for beside it.
  fs.sweep_temporaries(FileName(kTallyFile.text, LinkRule::kRefuse, kTallyFile.if_missing));
  Recovery outcome = Recovery::kNothing;
  bool swept = false;
  const auto sweep_rest = [&] {
    if (std::exchange(swept, true)) return;
    fs.sweep_temporaries(kPendingVoteFile);
    fs.sweep_temporaries(kRegistryFile);
  };
  if (fs.exists(kPendingVoteFile)) {
    sweep_rest();
    outcome = recover_pending(fs, note);
  }
  const bool mended = settle_record(fs, record, note, open_registry);
  if (mended && outcome == Recovery::kNothing) outcome = Recovery::kFinished;
  if (mended || !record.vote_last) sweep_rest();
  return outcome;
}

// A vote whose name is too long for a slot: the pending vote in plx.pnd, every step
// flushed, after a checkpoint so that the record has nothing to say meanwhile.
void commit_pending(FileSystem& fs, RegistryCheck& check, const PendingVote& vote, const RecoveryNote& note,
                    const std::function<void()>& still_locked, const HeldLock* lock) {
  const std::string pending = pending_vote_content(vote);
  const std::string tally = tally_content(vote.counts);
  still_locked();
  fs.rewrite(kPendingVoteFile, pending);
  try {
    still_locked();
    register_name(fs, check);
    still_locked();
    fs.rewrite(kTallyFile, tally);
    still_locked();
    fs.remove(kPendingVoteFile);
  } catch (const DoorError&) {
    // Without the lock nothing may be put right here: another host may be inside its own
    // commit.
    if (lock != nullptr && !lock->still_held()) throw;
    // A full disk: drop the vote now if the name did not get in, else try to finish it.
    try {
      recover(fs, note);
    } catch (const DoorError&) {
    }
    throw;
  }
}

}  // namespace

Recovery recover(FileSystem& fs, const RecoveryNote& note) {
  RecordState record;
  return recover_board(fs, note, record);
}

void check_still_locked(const HeldLock& lock) {
  if (lock.still_held()) return;
  throw DoorError{err::kAccess, std::string(kVoteLockFile) +
                                    " was no longer locked by this door when its vote was stored (this host was cut "
                                    "off from the file servers): the vote may not be counted and may have undone "
                                    "votes of other hosts; stop this host's doors, then compare " + kTallyFile +
                                    " with " + kRegistryFile};
}

Recorded commit_vote(FileSystem& fs, RegistryCheck& check, ScreenNumber screen, const Counts* if_missing,
                     const RecoveryNote& note, const HeldLock* lock) {
  // A host cut off past the servers' timeout has lost the lock without knowing: each step
  // it takes then may undo what another host counted meanwhile.
  const std::function<void()> still_locked = [lock] {
    if (lock != nullptr) check_still_locked(*lock);
  };
  RecordState record;
  recover_board(fs, note, record, check.file.get());
  update_registry_check(fs, check, record.note);
  if (check.found()) return Recorded::kAlreadyVoted;
  Counts counts{};
  if (record.tally)
    counts = *record.tally;  // read whole by recovery a moment ago, under this lock
  else if (if_missing != nullptr && !fs.exists(kTallyFile))
    counts = *if_missing;
  else
    counts = counts_of_tally(read_file(fs, kTallyFile, kStoreFileLimit));
  const Counts after = with_vote(counts, screen);
  if (check.scan.name().size() > kLongestSlotName) {
    write_checkpoint(fs, record);
    commit_pending(fs, check, PendingVote{check.scan.name(), after, check.read.size}, note, still_locked, lock);
    return Recorded::kCounted;
  }
  RecordSlot slot;
  slot.seq = record.latest + 1;
  // The slot overwrites the one N before it, which must be in the files on the disk.
  if (slot.seq - record.checkpoint >= record.slots) {
    flush_board_files(fs);
    record.checkpoint = slot.seq - 1;
  }
  slot.checkpoint = record.checkpoint;
  slot.registry_size = check.read.size;
  slot.line_end_first = !check.scan.line_start().empty();
  slot.name = check.scan.name();
  slot.before = counts;
  slot.after = after;
  // The commit: once the slot is on the disk the vote is, whatever happens next.
  const std::uint64_t at = slot_offset(slot.seq, record.slots);
  still_locked();
  try {
    fs.write_locked(kVoteLockFile, at, slot_bytes(slot));
  } catch (const DoorError&) {
    // A flush the disk refused: the caller is told the vote was not stored, so the slot
    // the cache still holds is blanked, lest the next session count it.
    try {
      fs.write_locked(kVoteLockFile, at, std::string(kRecordSlotSize, '\0'));
    } catch (const DoorError&) {
    }
    throw;
  }
  try {
    still_locked();
    register_name(fs, check, false);
    still_locked();
    store_tally(fs, record.tally, after);
  } catch (const DoorError&) {
    // Without the lock nothing may be taken back: another host may have appended to the
    // registry meanwhile, and its slots follow this one.
    if (lock != nullptr && !lock->still_held()) throw;
    // A full disk: the vote is taken back whole, as if it had not been made.
    try {
      fs.write_locked(kVoteLockFile, at, std::string(kRecordSlotSize, '\0'));
      const std::optional<FileStamp> now = fs.stat(kRegistryFile);
      if (now && now->size > slot.registry_size) fs.cut_short(kRegistryFile, slot.registry_size);
    } catch (const DoorError&) {
    }
    throw;
  }
  return Recorded::kCounted;
}

std::string commit_reset(FileSystem& fs, const std::string& stamp, const std::vector<ArchiveFile>& extra,
                         const HeldLock* lock) {
  std::string folder = std::string(kArchiveDir) + "/" + stamp;
  if (!archive_folder_ok(folder)) throw DoorError{err::kBadName, "no archive folder can be named " + stamp};
  // A host cut off past the servers' timeout has lost the lock without knowing: a step
  // it takes then may archive and empty a contest another host is voting in.
  const std::function<void()> still_locked = [lock] {
    if (lock == nullptr || lock->still_held()) return;
    throw DoorError{err::kAccess, std::string(kVoteLockFile) +
                                      " was no longer locked by this reset (this host was cut off from the file "
                                      "servers): it took no further step, and the next door or command to take the "
                                      "lock finishes the reset or drops it; see with 'ballotrix-admin results' "
                                      "whether the contest was reset, and if not, reset it again"};
  };
  // Everything is read before anything is written: a board that cannot be read is not
  // reset, and the archive holds exactly what the new contest replaces.
  const std::string tally = read_file(fs, kTallyFile, kStoreFileLimit);
  // The registry, which may be gigabytes, is copied into the archive as it is read; under
  // the lock no node appends meanwhile.
  fs.open(kRegistryFile);
  {
    // The record is closed first: it speaks for none of the files the reset replaces.
    still_locked();
    RecordState record;
    settle_record(fs, record, {});
    still_locked();
    write_checkpoint(fs, record);
  }
  still_locked();
  fs.make_dir(kArchiveDir);
  for (int n = 2; fs.exists(folder); ++n) folder = std::string(kArchiveDir) + "/" + stamp + "-" + std::to_string(n);
  still_locked();
  fs.rewrite(kPendingVoteFile, pending_reset_content(folder));
  try {
    still_locked();
    const std::string made = fs.make_temporary_dir(folder);
    still_locked();
    fs.rewrite(made + "/" + kTallyFile, tally);
    still_locked();
    fs.copy(kRegistryFile, made + "/" + kRegistryFile);
    for (const ArchiveFile& f : extra) {
      still_locked();
      fs.rewrite(made + "/" + f.name, f.content);
    }
    still_locked();
    fs.rename_dir(made, folder);
    start_new_contest(fs, still_locked);
    still_locked();
    fs.remove(kPendingVoteFile);
    // Removed without the lock, it may have been another host's pending vote.
    still_locked();
  } catch (const DoorError&) {
    // Without the lock nothing may be put right here: another host may be inside its own
    // commit.
    if (lock != nullptr && !lock->still_held()) throw;
    // A full disk: drop the reset now if the archive is not whole, else try to finish it.
    try {
      recover(fs);
    } catch (const DoorError&) {
    }
    throw;
  }
  return folder;
}

}  // namespace bx
