#include "store/registry.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "ground/errors.h"

namespace bx {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kLongChunk = 1024 * 1024;
constexpr std::string_view kNoteStart = "registry";

// FNV-1a of the note's fields: a note half overwritten (a full disk) is no note.
std::uint64_t note_check(std::string_view fields) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : fields) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

std::optional<RegistryNote> read_note(FileSystem& fs) {
  try {
    const std::unique_ptr<FileReader> in = fs.open(kVoteLockFile);
    std::string bytes(kNoteSize, '\0');
    std::size_t got = 0;
    while (got < bytes.size())
      if (const std::size_t n = in->read(bytes.data() + got, bytes.size() - got)) got += n;
      else break;
    bytes.resize(got);
    return note_in(bytes);
  } catch (const DoorError&) {
    return std::nullopt;  // no note: every check reads the whole registry
  }
}

// The note only ever spares a reading: one that cannot be written leaves the old note,
// which no longer matches the registry, so the next door reads it whole.
void write_note(FileSystem& fs, const RegistryNote& note) {
  try {
    std::string bytes = registry_note_content(note);
    bytes.resize(kNoteSize, '\0');
    fs.write_at(kVoteLockFile, 0, bytes);
  } catch (const DoorError&) {
  }
}

// Feeds a reader from where it stands to its end; the number of bytes fed.
std::uint64_t feed_rest(FileReader& in, RegistryScan& scan) {
  char buf[kChunk];
  std::uint64_t total = 0;
  while (const std::size_t n = in.read(buf, sizeof buf)) {
    scan.feed(std::string_view(buf, n));
    total += n;
  }
  return total;
}

}  // namespace

void RegistryScan::feed(std::string_view bytes) {
  ends_.feed(bytes, [this](std::string_view part) { take(part); }, [this] { end_line(); });
}

void RegistryScan::take(std::string_view part) {
  if (part.empty()) return;
  if (!mismatch_ && matched_ + part.size() <= name_.size() &&
      std::memcmp(name_.data() + matched_, part.data(), part.size()) == 0)
    matched_ += part.size();
  else
    mismatch_ = true;
  line_length += part.size();
}

void RegistryScan::end_line() {
  if (!mismatch_ && matched_ == name_.size()) found_ = true;
  line_length = 0;
  matched_ = 0;
  mismatch_ = false;
}

bool RegistryScan::found() const {
  return found_ || (line_length > 0 && !mismatch_ && matched_ == name_.size());
}

std::string_view RegistryScan::line_start() const { return line_length == 0 ? "" : "\r\n"; }

void RegistryLines::feed(std::string_view bytes) {
  ends_.feed(bytes, [this](std::string_view part) { take(part); }, [this] { end_line(); });
}

void RegistryLines::take(std::string_view part) {
  length_ += part.size();
  head_.append(part.substr(0, keep_ - std::min(keep_, head_.size())));
}

void RegistryLines::end_line() {
  on_line_(RegistryLine{head_, length_});
  head_.clear();
  length_ = 0;
}

void RegistryLines::finish() {
  if (length_ > 0) end_line();
}

std::uint64_t for_each_registered(FileSystem& fs, std::size_t keep, const RegistryLines::OnLine& on_line) {
  std::uint64_t lines = 0;
  RegistryLines split(keep, [&](const RegistryLine& line) {
    ++lines;
    on_line(line);
  });
  const std::unique_ptr<FileReader> in = fs.open(kRegistryFile);
  // Large reads: a registry may be gigabytes, and a sparse one is read several times
  // faster so.
  std::vector<char> buf(kLongChunk);
  while (const std::size_t n = in->read(buf.data(), buf.size())) split.feed(std::string_view(buf.data(), n));
  split.finish();
  return lines;
}

std::uint64_t count_registered(FileSystem& fs) {
  return for_each_registered(fs, 0, [](const RegistryLine&) {});
}

std::string registry_note_content(const RegistryNote& note) {
  const FileStamp& r = note.registry;
  const std::string fields = std::string(kNoteStart) + " " + std::to_string(note.generation) + " " +
                             std::to_string(r.device) + " " + std::to_string(r.inode) + " " + std::to_string(r.size) +
                             " " + std::to_string(r.modified_ns);
  return fields + " " + std::to_string(note_check(fields)) + "\r\n";
}

std::optional<RegistryNote> note_in(std::string_view lock_file) {
  lock_file = lock_file.substr(0, kNoteSize);
  return parse_registry_note(lock_file.substr(0, lock_file.find('\0')));
}

std::optional<RegistryNote> parse_registry_note(std::string_view bytes) {
  if (!bytes.ends_with("\r\n")) return std::nullopt;
  bytes.remove_suffix(2);
  const std::size_t last = bytes.rfind(' ');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view fields = bytes.substr(0, last);
  std::uint64_t values[6] = {};  // generation, device, inode, size, time, check
  std::string_view rest = bytes;
  if (!rest.starts_with(kNoteStart)) return std::nullopt;
  rest.remove_prefix(kNoteStart.size());
  for (std::uint64_t& v : values) {
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  }
  if (!rest.empty() || values[5] != note_check(fields)) return std::nullopt;
  return RegistryNote{values[0], FileStamp{values[1], values[2], values[3], static_cast<std::int64_t>(values[4])}};
}

RegistryCheck check_registry(FileSystem& fs, const std::string& name) {
  // The note first: a change made while the registry is read shows as a newer one.
  const std::optional<RegistryNote> note = read_note(fs);
  std::unique_ptr<FileReader> in = fs.open(kRegistryFile);
  RegistryCheck check{RegistryScan(name), in->stamp(), nullptr, std::nullopt};
  check.read.size = feed_rest(*in, check.scan);
  check.file = std::move(in);
  if (note) check.generation = note->generation;
  return check;
}

void update_registry_check(FileSystem& fs, RegistryCheck& check) { update_registry_check(fs, check, read_note(fs)); }

void update_registry_check(FileSystem& fs, RegistryCheck& check, const std::optional<RegistryNote>& note) {
  const std::optional<FileStamp> now = fs.stat(kRegistryFile);
  if (!note || !now || note->registry != *now) {
    // Written since the last door's append by someone else (an edit in place keeps the
    // inode and may regrow past the size read): a new generation, read whole by every
    // check, this one first (53 when it is gone).
    const std::uint64_t generation = note ? note->generation + 1 : 1;
    if (now) write_note(fs, {generation, *now});
    check = check_registry(fs, check.scan.name());
    check.generation = generation;
    return;
  }
  if (check.file == nullptr || check.generation != note->generation || !now->same_file(check.read) ||
      now->size < check.read.size) {
    check = check_registry(fs, check.scan.name());
    return;
  }
  // Nothing was appended since the check read to its end: the note says who wrote last.
  if (now->size == check.read.size) return;
  check.file->seek(check.read.size);
  check.read.size += feed_rest(*check.file, check.scan);
}

void register_name(FileSystem& fs, RegistryCheck& check, bool flushed) {
  std::string line(check.scan.line_start());
  line += check.scan.name();
  line += "\r\n";
  if (flushed)
    fs.append(kRegistryFile, line);
  else
    fs.append_cached(kRegistryFile, line);
  check.scan.feed(line);
  check.read.size += line.size();
  if (check.file != nullptr) check.file->seek(check.read.size);
  if (!check.generation) return;
  if (const std::optional<FileStamp> now = fs.stat(kRegistryFile)) write_note(fs, {*check.generation, *now});
}

}  // namespace bx
