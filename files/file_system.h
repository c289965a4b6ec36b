// The board's files as the vote store sees them: read a file, replace it whole, append
// to it, remove it, take the board's lock. files/posix_file_system.h is the real one;
// the tests have a fake that keeps files in memory and can fail or stop at any step, so
// that every instant of a vote can be tried. Every failure throws DoorError with the
// door's number (53 missing, 61 disk full, 75 not a plain file, ...), never returns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/durability.h"

namespace bx {

// Which file a reader has open and how big it was when opened: a file replaced by a
// rename (a sysop's editor) has another inode, one cut short a smaller size, one written
// in any way another modification time.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool same_file(const FileStamp& o) const { return device == o.device && inode == o.inode; }
  bool operator==(const FileStamp&) const = default;
};

// An ordinary file open for reading.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual FileStamp stamp() const = 0;
  // Where the next read starts.
  virtual void seek(std::uint64_t offset) = 0;
  // Up to n bytes into buf; 0 at the end of the file.
  virtual std::size_t read(char* buf, std::size_t n) = 0;
};

// Held until destroyed; a process that dies lets go of it too.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
  // The file the lock was taken on; it may have been removed or replaced since.
  virtual FileStamp stamp() const = 0;
  // Whether this process still holds it. A network file system's servers let go of the
  // lock of a host they lost sight of past their timeout, without the host knowing
  // (GlusterFS; with its client.strict-locks the locked descriptor then fails); a lock
  // on a local disk is never lost.
  virtual bool still_held() const { return true; }
};

// One pass of waiting for a lock another process holds: wake_fd (-1 when there is none)
// becomes readable when the lock may have been let go; the pass returns then or after
// timeout_ms at the latest. It may throw to give up waiting.
using LockWaitPass = std::function<void(int wake_fd, int timeout_ms)>;

// What the seam does with a symbolic link standing at a name: refuses it (75), so that a
// link planted in the board's folder never sends a read or a write to another file;
// follows it, for a file the caller lets several folders share; or, for an output that
// is written whole, replaces the link itself.
enum class LinkRule { kRefuse, kFollow, kReplace };
// What a reader that finds the name missing does: believes it, or looks again for a
// moment first, for a file that is only ever replaced by a rename, which on a network
// file system can hide it from another host that long.
enum class IfMissing { kBelieve, kLookAgain };

// A name in the board's folder and the rules the caller gives the seam for it; a plain
// string takes the strict ones. The name is not copied: a FileName lives no longer than
// the call it is passed to, or is a constant.
struct FileName {
  std::string_view text;
  LinkRule links = LinkRule::kRefuse;
  IfMissing if_missing = IfMissing::kBelieve;
  constexpr FileName(const char* name) : text(name) {}
  FileName(const std::string& name) : text(name) {}
  constexpr FileName(std::string_view name, LinkRule l, IfMissing m) : text(name), links(l), if_missing(m) {}
  explicit operator std::string() const { return std::string(text); }
};
inline std::string operator+(std::string a, const FileName& b) { return a.append(b.text); }
inline std::string operator+(const FileName& a, std::string_view b) { return std::string(a.text).append(b); }
inline bool operator==(const FileName& a, std::string_view b) { return a.text == b; }

// What stands at a name.
struct Entry {
  enum class Kind { kFile, kLink, kOther };  // kOther: a folder, a FIFO, a device
  Kind kind = Kind::kFile;
  FileStamp stamp;
};

// A log held open for appending whole lines, as the activity log is for a session.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Writes line and CR LF in one write, whole or not at all (61 for a full disk).
  virtual void write_line(std::string_view line) = 0;
};

// The operations an implementation gives, each obeying the name's rules, and below them
// the ones built from them.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an ordinary file: 53 when missing, 75 for a directory, a FIFO or a device,
  // which could hang or swamp the read.
  virtual std::unique_ptr<FileReader> open(const FileName& name) = 0;
  // What stands at the name (nothing when nothing does); a followed link is looked
  // through, a dangling one is nothing.
  virtual std::optional<Entry> look(const FileName& name) = 0;
  // Replaces the file so that a crash, a full disk or a file-size limit leaves the old
  // content or the new, never a mix: written to a new file beside it (created
  // exclusively, never through a planted link), flushed, renamed over it. A followed link
  // is replaced where it points, so the link and whoever shares it stay; with
  // LinkRule::kReplace whatever stands at the name, a link or a FIFO included, is itself
  // replaced. With Durable::kLater nothing is flushed: readers see the same, but a power
  // cut may lose or tear it until sync_file and sync_folder have flushed it.
  virtual void replace(const FileName& name, std::string_view content, Durable durable) = 0;
  // Writes a copy of the file from (opened as open opens it) at to, as replace writes,
  // streamed: a copy of a file of any size takes little memory.
  virtual void copy(const FileName& from, const FileName& to) = 0;
  // Adds the bytes at the end in one write (flushed with Durable::kNow); when that fails
  // nothing of them stays. Creates the file when missing; 75, as open, for what is no
  // plain file.
  virtual void add(const FileName& name, std::string_view bytes, Durable durable) = 0;
  // Writes bytes over the file's own at offset, in place and in one write, without a
  // flush: a reader sees each byte old or new, so one byte changed is seen changed or
  // not, never half. Through the lock this process holds on the file, when it holds one,
  // so that no close of another descriptor opened for writing wakes the lock's waiters.
  // 53 when it is missing.
  virtual void write_at(const FileName& name, std::uint64_t offset, std::string_view bytes) = 0;
  // Cuts the file back to its first size bytes and flushes that to the disk: what a power
  // cut left of an append is taken back out so.
  virtual void cut_short(const FileName& name, std::uint64_t size) = 0;
  // Flushes the file's bytes and length to the disk (fsync); 53 when it is missing.
  virtual void sync_file(const FileName& name) = 0;
  // Flushes the board folder's entries (renames, new and removed files) to the disk; when
  // says after what, for the message of a flush that fails.
  virtual void sync_folder(const std::string& when) = 0;
  // The file named name on which this process holds a lock taken by lock() (plx.lck for
  // the board), read and written through the very descriptor that holds the lock, so
  // that a network file system that took the lock back refuses the write. write_locked
  // flushes what it wrote (those bytes and the file's length, not what other writes
  // left cached in the file) before it returns; read_locked reads the first
  // limit bytes at most. std::logic_error when no such lock is held.
  virtual std::string read_locked(const FileName& name, std::size_t limit) = 0;
  virtual void write_locked(const FileName& name, std::uint64_t offset, std::string_view bytes) = 0;
  // Removes the name for good (a missing one is no failure; a link is removed itself).
  virtual void remove(const FileName& name) = 0;
  // Removes what replaces of name left behind in processes of this host that died before
  // the rename; another host's are left alone, since their processes cannot be seen here.
  virtual void sweep_temporaries(const FileName& name) = 0;
  // Makes the folder; one already there is no failure.
  virtual void make_dir(const std::string& name) = 0;
  // Makes a new, empty folder beside name ("<name>.new.<host>.<pid>.<random>", never one that
  // is there) to fill before it is renamed to name; returns its name.
  virtual std::string make_temporary_dir(const std::string& name) = 0;
  // Renames the folder from to to, which must not be there yet (75 when it is), its
  // content and the rename flushed to the disk first and after. Where the file system
  // cannot refuse to replace (a FUSE client), to is looked for first: the caller holds
  // the vote lock, so that no other process makes it in between.
  virtual void rename_dir(const std::string& from, const std::string& to) = 0;
  // Removes every temporary folder made for name, and the files in it.
  virtual void remove_temporary_dirs(const std::string& name) = 0;
  // Takes the exclusive lock on the file named name (made when missing), waiting in
  // passes while another process holds it. The file may be removed or replaced while
  // this waits: see lock_board for the lock that stays one lock.
  virtual std::unique_ptr<HeldLock> lock(const FileName& name, const LockWaitPass& pass) = 0;
  // Takes the exclusive lock on the board's folder itself, waiting in passes as lock
  // does: unlike a lock file, the folder cannot be removed while the board is in it, so
  // a sysop tidying the folder cannot split this lock in two.
  virtual std::unique_ptr<HeldLock> lock_folder(const LockWaitPass& pass) = 0;
  // Opens the log named name for appending, created when missing: a plain file, opened
  // without blocking (75 otherwise). With Sync::kEachLine, each line is flushed to the
  // disk before write_line returns.
  virtual std::unique_ptr<LogFile> open_log(const FileName& name, Sync sync) = 0;
  // Throws unless new files can be made in the board's folder, as every vote and rewrite
  // needs: 70 for a folder the door may not write or a read-only disk, the detail naming
  // the folder and the reason.
  virtual void check_writable() = 0;
  // Brings what this process sees of the board's files up to date with the disk, as
  // lock_board does once it holds the lock: a network file system's client may keep a
  // file's size from before another host appended to it (GlusterFS's default mount
  // misses another client's appended line after its close), and the registry check
  // would then miss a name that host registered.
  virtual void refresh_view() {}

  // Whether anything stands at the name, a link not followed included.
  bool exists(const FileName& name) { return look(strict(name)).has_value(); }
  // The file the name stands for now (nothing when it is missing): a lock taken on a
  // file that has since been removed or replaced is told apart by it.
  std::optional<FileStamp> stat(const FileName& name);
  // Whether the name itself is a symbolic link.
  bool is_link(const FileName& name);
  void rewrite(const FileName& name, std::string_view content) { replace(name, content, Durable::kNow); }
  void rewrite_cached(const FileName& name, std::string_view content) { replace(name, content, Durable::kLater); }
  // An output of the sysop's tools (a web page, a picture, a prepared copy): whatever
  // stands at name, a link included, is replaced itself, so a link planted there never
  // sends the bytes to the file it points to.
  void write_output(const std::string& name, std::string_view content) {
    replace(FileName(name, LinkRule::kReplace, IfMissing::kBelieve), content, Durable::kNow);
  }
  void append(const FileName& name, std::string_view bytes) { add(name, bytes, Durable::kNow); }
  void append_cached(const FileName& name, std::string_view bytes) { add(name, bytes, Durable::kLater); }

 private:
  // The name with no link followed: the link itself is what is there.
  static FileName strict(const FileName& name) { return FileName(name.text, LinkRule::kRefuse, name.if_missing); }
};

// The whole of a file; more than limit bytes throws 14 rather than taking it all in.
std::string read_file(FileSystem& fs, const FileName& name, std::size_t limit);

}  // namespace bx
