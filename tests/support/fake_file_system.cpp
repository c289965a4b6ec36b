/*
 * Keeps a disk in maps and lets a test break it at a chosen instant. One map leads from names to
 * contents and another from names to inode numbers, so readers and locks, which go by the number,
 * outlive the name. A rewrite or an append passes write() and step() before it touches the maps
 * and flush() afterwards; each can throw, and their order decides what a crash leaves behind. The
 * fake must outlive the readers, locks and logs it hands out, as they refer back to it.
 */
#include "support/fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ground/errors.h"

namespace bx::test {
namespace {

// Reads the file as it is now, through its inode: what is appended after the open is
// read too, and a file removed or replaced meanwhile still reads as it was.
class FakeReader : public FileReader {
 public:
  FakeReader(FakeFileSystem& fs, std::string name, std::uint64_t inode, FileStamp stamp)
      : fs_(fs), name_(std::move(name)), inode_(inode), stamp_(stamp) {}
  ~FakeReader() override { fs_.close_inode(inode_); }
  FileStamp stamp() const override { return stamp_; }
  void seek(std::uint64_t offset) override { at_ = offset; }
  std::size_t read(char* buf, std::size_t n) override {
    // Looked up afresh, so the file may have shrunk below at_; the next line then reports the end
    // before the subtraction could wrap round. From 8 in a 10-byte file, n = 4 gives 2 bytes, then
    // 0.
    const std::string data = fs_.content_of(inode_);
    if (at_ >= data.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, data.size() - at_);
    std::memcpy(buf, data.data() + at_, got);
    at_ += got;
    fs_.bytes_read[name_] += got;
    return got;
  }

 private:
  FakeFileSystem& fs_;
  std::string name_;
  std::uint64_t inode_;
  FileStamp stamp_;
  std::uint64_t at_ = 0;
};

class FakeLock : public HeldLock {
 public:
  FakeLock(FakeFileSystem& fs, std::uint64_t inode, FileStamp stamp) : fs_(fs), inode_(inode), stamp_(stamp) {}
  ~FakeLock() override {
    // The inode is closed last: its number may then go to a new file, which must not find it still
    // marked as locked.
    std::erase(fs_.held_inodes, inode_);
    fs_.locked[inode_] = false;
    fs_.close_inode(inode_);
  }
  FileStamp stamp() const override { return stamp_; }
  bool still_held() const override { return !fs_.locks_lost; }

 private:
  FakeFileSystem& fs_;
  std::uint64_t inode_;
  FileStamp stamp_;
};

class FakeFolderLock : public HeldLock {
 public:
  explicit FakeFolderLock(FakeFileSystem& fs) : fs_(fs) {}
  ~FakeFolderLock() override { fs_.folder_locked = false; }
  FileStamp stamp() const override { return {1, 0, 0}; }

 private:
  FakeFileSystem& fs_;
};

[[noreturn]] void refused_link(const std::string& name) {
  throw DoorError{err::kAccess, name + " is a symbolic link (fake)"};
}

}  // namespace

// Clears the triggers but not the counters, which run on from the earlier run: with 5 steps done,
// stop_after = 6 lets one more through.
void FakeFileSystem::restart() {
  dead_ = false;
  stop_after = -1;
  fail_write = 0;
  fail_later = false;
  fail_flush = 0;
  cut_after = -1;
}

void FakeFileSystem::alive() const {
  if (dead_) throw Crash{};
}

// Steps and flushes share this count. The check comes before the increment, so cut_after = 2 lets
// two events pass and the third throws uncounted.
void FakeFileSystem::event() {
  alive();
  if (cut_after >= 0 && events >= cut_after) {
    dead_ = true;
    throw Crash{};
  }
  ++events;
}

// The caller makes its change after this returns, so a stopped step's change is never made. The
// hook runs before the stop is checked: with stop_after = 2 the third step still counts as an
// event and calls before_step with 3, then dies with steps left at 2.
void FakeFileSystem::step() {
  event();
  if (before_step) before_step(*this, steps + 1);
  if (stop_after >= 0 && steps >= stop_after) {
    dead_ = true;
    throw Crash{};
  }
  ++steps;
}

// Comes before the step it pays for, so a full disk leaves files and steps untouched. It does not
// set dead_, so the door can go on afterwards.
void FakeFileSystem::write() {
  alive();
  ++writes;
  if (fail_write > 0 && (writes == fail_write || (fail_later && writes > fail_write)))
    throw DoorError{err::kDiskFull, "disk full (fake)"};
}

// Counted before it is compared, so the first flush is 1 and fail_flush = 0 never matches. Callers
// test the result before power, so a flush counts and can fail even when no power model is set.
bool FakeFileSystem::flush(const std::string& what) {
  event();
  if (++flushes == fail_flush) throw DoorError{err::kDiskMedia, "flush " + what + " (fake I/O error)"};
  return !(skip_flush && skip_flush(what));
}

// The lowest freed number goes first: with 2 and 5 free, the next file gets 2.
std::uint64_t FakeFileSystem::new_inode() {
  if (free_inodes_.empty()) return next_inode_++;
  const std::uint64_t inode = *free_inodes_.begin();
  free_inodes_.erase(free_inodes_.begin());
  return inode;
}

std::uint64_t FakeFileSystem::inode_of(const std::string& name) {
  const auto it = inodes.find(name);
  if (it != inodes.end()) return it->second;
  return inodes[name] = new_inode();
}

FileStamp FakeFileSystem::stamp_of(const std::string& name, std::uint64_t inode) const {
  const auto it = files.find(name);
  if (it == files.end()) return FileStamp{1, inode, 0, 0};
  return FileStamp{1, inode, it->second.size(), static_cast<std::int64_t>(std::hash<std::string>{}(it->second) >> 1)};
}

std::string FakeFileSystem::content_of(std::uint64_t inode) const {
  for (const auto& [name, i] : inodes)
    if (i == inode && files.count(name)) return files.at(name);
  const auto it = orphans_.find(inode);
  return it == orphans_.end() ? std::string() : it->second;
}

// Undoes one ++open_ of open() or lock(). Only an orphan's number is freed here; a file that still
// has its name keeps its own.
void FakeFileSystem::close_inode(std::uint64_t inode) {
  if (--open_[inode] > 0) return;
  open_.erase(inode);
  if (orphans_.erase(inode)) free_inodes_.insert(inode);
}

// Takes the name away, be it a file, a link or a FIFO. An open inode's content moves to orphans_
// before files drops it, and its number stays taken until close_inode sees the last holder go;
// otherwise the number is free at once.
void FakeFileSystem::unlink_name(const std::string& name) {
  const auto it = inodes.find(name);
  if (it != inodes.end()) {
    const std::uint64_t inode = it->second;
    inodes.erase(it);
    if (open_.count(inode)) orphans_[inode] = files.count(name) ? files[name] : std::string();
    else free_inodes_.insert(inode);
  }
  files.erase(name);
  links.erase(name);
  fifos.erase(name);
}

// Follows one link only; if that leads to another link, the second one's name is returned. With
// kReplace the link's own name comes back, so the rename lands on the link itself.
std::string FakeFileSystem::resolved(const FileName& given) const {
  const std::string name(given.text);
  const auto link = links.find(name);
  if (link == links.end() || given.links == LinkRule::kReplace) return name;
  if (given.links != LinkRule::kFollow) refused_link(name);
  return link->second;
}

std::unique_ptr<FileReader> FakeFileSystem::open(const FileName& given) {
  alive();
  const std::string name = resolved(given);
  if (fifos.count(name)) throw DoorError{err::kAccess, name + " is not a plain file (fake)"};
  const auto it = files.find(name);
  if (it == files.end()) throw DoorError{err::kFileNotFound, "open " + name};
  const std::uint64_t inode = inode_of(name);
  ++open_[inode];
  return std::make_unique<FakeReader>(*this, name, inode, stamp_of(name, inode));
}

// Reports a link instead of refusing it when it is not to be followed or is reached through
// another link.
std::optional<Entry> FakeFileSystem::look(const FileName& given) {
  alive();
  std::string name(given.text);
  if (links.count(name) && given.links == LinkRule::kFollow) name = links.at(name);
  if (links.count(name)) return Entry{Entry::Kind::kLink, stamp_of(name, inode_of(name))};
  if (files.count(name)) return Entry{Entry::Kind::kFile, stamp_of(name, inode_of(name))};
  if (fifos.count(name)) return Entry{Entry::Kind::kOther, stamp_of(name, inode_of(name))};
  if (dirs.count(name)) return Entry{Entry::Kind::kOther, FileStamp{1, 0, 0, 0}};
  return std::nullopt;
}

void FakeFileSystem::replace(const FileName& given, std::string_view content, Durable durable) {
  write_and_rename(resolved(given), content, durable == Durable::kNow);
}

void FakeFileSystem::copy(const FileName& from, const FileName& to) {
  alive();
  const std::string name = resolved(from);
  if (fifos.count(name)) throw DoorError{err::kAccess, name + " is not a plain file (fake)"};
  const auto it = files.find(name);
  if (it == files.end()) throw DoorError{err::kFileNotFound, "open " + name};
  // A copy, since the rewrite takes only a view and before_step may change or remove the source
  // before the temporary file is written.
  const std::string content = it->second;
  replace(to, content, Durable::kNow);
}

// A stop at the first step leaves nothing new, one at the second leaves the old file and the
// temporary one beside it. With steps at 4 the temporary file is name + ".new.1.4", a name
// sweep_temporaries will find.
void FakeFileSystem::write_and_rename(const std::string& name, std::string_view content, bool durable) {
  write();
  const std::string tmp = name + ".new.1." + std::to_string(steps);
  step();
  files[tmp] = content;
  if (power) power->wrote(tmp, 0, content);
  // The temporary file's inode is taken while the old file still holds its own.
  const std::uint64_t inode = inode_of(tmp);
  try {
    if (durable && flush(name) && power) power->synced_file(tmp);
  } catch (const DoorError&) {
    unlink_name(tmp);
    if (power) power->removed(tmp);
    throw;
  }
  step();
  // Read back, as before_step may have changed the temporary file. Its entries are then erased by
  // hand, because unlink_name would free the inode number that passes to name below.
  const std::string data = files[tmp];
  inodes.erase(tmp);
  files.erase(tmp);
  unlink_name(name);
  files[name] = data;
  inodes[name] = inode;
  if (power) power->renamed(tmp, name);
  if (durable && flush("the folder of " + name) && power) power->synced_folder(PowerModel::folder_of(name));
}

void FakeFileSystem::write_at(const FileName& given, std::uint64_t offset, std::string_view bytes) {
  const std::string name = resolved(given);
  alive();
  if (fifos.count(name)) throw DoorError{err::kAccess, name + " is not a plain file (fake)"};
  if (!files.count(name)) throw DoorError{err::kFileNotFound, "open " + name};
  if (offset + bytes.size() > files[name].size()) write();
  step();
  // Checked again: before_step may have removed the file, and files[name] would quietly make a new
  // one.
  if (!files.count(name)) throw DoorError{err::kFileNotFound, "open " + name};
  std::string& data = files[name];
  if (power) power->wrote(name, offset, bytes);
  if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), '\0');
  data.replace(offset, bytes.size(), bytes);
}

void FakeFileSystem::sync_file(const FileName& given) {
  const std::string name = resolved(given);
  alive();
  if (!files.count(name)) throw DoorError{err::kFileNotFound, "open " + name};
  if (flush(name) && power) power->synced_file(name);
}

void FakeFileSystem::sync_folder(const std::string&) {
  if (flush("the board's folder") && power) power->synced_folder(".");
}

// Ignores the name and reads the inode locked last, so a lock file removed or replaced meanwhile
// still gives the holder its own bytes.
std::string FakeFileSystem::read_locked(const FileName&, std::size_t limit) {
  alive();
  if (held_inodes.empty()) throw std::logic_error("fake read_locked: no lock is held");
  std::string data = content_of(held_inodes.back());
  if (data.size() > limit) data.resize(limit);
  return data;
}

void FakeFileSystem::write_locked(const FileName&, std::uint64_t offset, std::string_view bytes) {
  alive();
  if (held_inodes.empty()) throw std::logic_error("fake write_locked: no lock is held");
  const std::uint64_t held_inode = held_inodes.back();
  // Only a write past the end needs room on the disk.
  if (offset + bytes.size() > content_of(held_inode).size()) write();
  // The step first: a test may remove or replace the file right before it.
  step();
  // Looked up only after the step. No name left means the file was removed while held: the bytes
  // go to the orphan, and the power model, which goes by names, is not told.
  std::string name;
  for (const auto& [n, i] : inodes)
    if (i == held_inode && files.count(n)) name = n;
  std::string& data = name.empty() ? orphans_[held_inode] : files[name];
  if (power && !name.empty()) power->wrote(name, offset, bytes);
  if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), '\0');
  data.replace(offset, bytes.size(), bytes);
  if (flush(name.empty() ? "the removed lock file" : name) && power && !name.empty())
    power->synced_range(name, offset, bytes.size());
}

void FakeFileSystem::add(const FileName& given, std::string_view bytes, Durable durable) {
  const std::string name = resolved(given);
  if (fifos.count(name)) throw DoorError{err::kAccess, name + " is not a plain file (fake)"};
  write();
  step();
  if (power) power->wrote(name, files[name].size(), bytes);
  files[name] += bytes;
  if (durable == Durable::kNow && flush(name) && power) power->synced_file(name);
}

void FakeFileSystem::cut_short(const FileName& given, std::uint64_t size) {
  const std::string name = resolved(given);
  if (!files.count(name)) throw DoorError{err::kFileNotFound, "open " + name};
  step();
  if (power) power->cut(name, size);
  files[name].resize(size);
  if (flush(name) && power) power->synced_file(name);
}

void FakeFileSystem::check_writable() {
  alive();
  if (read_only) throw DoorError{err::kPermission, "the fake's folder (read-only)"};
}

namespace {

// Keeps a name, not an inode, so a log removed between two lines is begun anew by the next. It
// checks dead() itself because it takes no step.
class FakeLog : public LogFile {
 public:
  FakeLog(FakeFileSystem& fs, std::string name) : fs_(fs), name_(std::move(name)) {}
  void write_line(std::string_view line) override {
    if (fs_.dead()) throw Crash{};
    fs_.files[name_] += std::string(line) + "\r\n";
  }

 private:
  FakeFileSystem& fs_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LogFile> FakeFileSystem::open_log(const FileName& given, Sync) {
  alive();
  const std::string name = resolved(given);
  if (links.count(name) || fifos.count(name)) throw DoorError{err::kAccess, name + " is not a plain file (fake)"};
  files[name];
  return std::make_unique<FakeLog>(*this, name);
}

void FakeFileSystem::remove(const FileName& given) {
  // Not resolved, so a link goes and its target stays. A missing name costs a step but is no
  // error.
  const std::string name(given.text);
  step();
  if (power) power->removed(name);
  unlink_name(name);
}

void FakeFileSystem::sweep_temporaries(const FileName& given) {
  alive();
  // A followed link's temporary files are made beside the file it points to.
  const std::string name = given.links == LinkRule::kFollow && links.count(std::string(given.text))
                               ? links.at(std::string(given.text))
                               : std::string(given.text);
  // One process at a time uses the fake, so every temporary file is a dead one's.
  std::vector<std::string> stale;
  for (const auto& [f, data] : files)
    if (f.starts_with(name + ".new.")) stale.push_back(f);
  for (const std::string& f : stale) {
    if (power) power->removed(f);
    unlink_name(f);
  }
}

void FakeFileSystem::make_dir(const std::string& name) {
  step();
  if (power) power->made_dir(name);
  dirs.insert(name);
}

// Two in a row differ because step() raises the number: with steps at 7, ".new.1.7" and then
// ".new.1.8".
std::string FakeFileSystem::make_temporary_dir(const std::string& name) {
  const std::string made = name + ".new.1." + std::to_string(steps);
  step();
  if (power) power->made_dir(made);
  dirs.insert(made);
  return made;
}

void FakeFileSystem::rename_dir(const std::string& from, const std::string& to) {
  alive();
  if (exists(to)) throw DoorError{err::kAccess, to + " is there already (fake)"};
  if (flush(from) && power) power->synced_folder(from);
  step();
  if (power) power->renamed_dir(from, to);
  std::vector<std::string> inside;
  for (const auto& [f, data] : files)
    if (f.starts_with(from + "/")) inside.push_back(f);
  for (const std::string& f : inside) {
    const std::string moved = to + f.substr(from.size());
    files[moved] = files[f];
    files.erase(f);
    // The inode goes along, so an open reader finds its content under the new name.
    if (inodes.count(f)) inodes[moved] = inodes[f], inodes.erase(f);
  }
  dirs.erase(from);
  dirs.insert(to);
  if (flush("the folder of " + to) && power) power->synced_folder(PowerModel::folder_of(to));
}

void FakeFileSystem::remove_temporary_dirs(const std::string& name) {
  alive();
  std::vector<std::string> gone;
  for (const std::string& d : dirs)
    if (d.starts_with(name + ".new.")) gone.push_back(d);
  for (const std::string& d : gone) {
    std::vector<std::string> inside;
    for (const auto& [f, data] : files)
      if (f.starts_with(d + "/")) inside.push_back(f);
    // Done with unlink_name and not a plain erase, so a file still open stays readable.
    for (const std::string& f : inside) unlink_name(f);
    if (power) power->removed_dir(d);
    dirs.erase(d);
  }
}

std::unique_ptr<HeldLock> FakeFileSystem::lock(const FileName& given, const LockWaitPass& pass) {
  alive();
  const std::string name = resolved(given);
  if (fifos.count(name)) throw DoorError{err::kAccess, name + " is not a plain file (fake)"};
  if (!files.count(name)) {
    files[name] = "";
    if (power) power->created(name);
  }
  const std::uint64_t inode = inode_of(name);
  // Opened before the wait, so that if the file is removed meanwhile its content and number are
  // kept for this waiter.
  ++open_[inode];
  // Nothing but pass runs here, so the lock can come free only through what it calls.
  while (locked[inode]) {
    if (!pass) {
      close_inode(inode);
      throw std::logic_error("fake lock: held by another holder, and no wait pass");
    }
    pass(-1, 1000);
  }
  locked[inode] = true;
  held_inodes.push_back(inode);
  // The inode in the stamp lets the caller check that the name still leads to the file it locked.
  return std::make_unique<FakeLock>(*this, inode, FileStamp{1, inode, 0});
}

std::unique_ptr<HeldLock> FakeFileSystem::lock_folder(const LockWaitPass& pass) {
  alive();
  while (folder_locked) {
    if (!pass) throw std::logic_error("fake folder lock: held by another holder, and no wait pass");
    pass(-1, 1000);
  }
  folder_locked = true;
  return std::make_unique<FakeFolderLock>(*this);
}

}  // namespace bx::test
