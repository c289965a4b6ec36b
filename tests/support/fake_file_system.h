// A board's files in memory, for the vote store's tests: it counts every step that
// changes the "disk" and can stop dead after any of them (as a process killed there
// would), fail a chosen write with a full disk, and counts the bytes it hands out. It
// holds what a sysop's folder can: symbolic links, FIFOs, a lock file removed while it
// is held, and inode numbers that a new file gets back once no one holds the old one
// open (as ext4 gives them); a test may plant any of them before any step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "files/file_system.h"
#include "support/by_name.h"
#include "support/power_cut.h"

namespace bx::test {

// Thrown by every call once the fake has stopped dead: the process it stands for is gone.
struct Crash {};

class FakeFileSystem : public FileSystem {
 public:
  ByName<std::string> files;  // plain files, the lock file among them
  ByName<std::string> links;  // symbolic links: name -> the name they point to
  NameSet fifos;
  NameSet dirs;  // folders; a file "d/f" is in the folder "d"
  // Called before every step that changes the disk, with the number of that step (1 for
  // the first): a test plants a FIFO or a link there, as a sysop would at that instant.
  std::function<void(FakeFileSystem&, long step)> before_step;
  // Steps that change the disk: a rewrite is two (its temporary file written, the rename),
  // an append and a removal one each.
  long steps = 0;
  long stop_after = -1;  // stop dead once this many steps are done; -1: never
  // Writes (a rewrite's temporary file, an append): the fail_write-th fails with a full
  // disk, and with fail_later every one after it too.
  long writes = 0;
  long fail_write = 0;
  bool fail_later = false;
  // Flushes to the disk: a rewrite's new file before its rename and the folder after it,
  // an append after its write, a folder before and after its rename. The fail_flush-th
  // fails as a disk that cannot write does (72), once what it was to flush is done, as
  // fsync reports it: the rename or the appended bytes stay.
  long flushes = 0;
  long fail_flush = 0;
  // A flush left out, as a commit that forgot it: the flush named so (the file's name,
  // or "the folder of <name>") does nothing, so a power cut can still take it back.
  std::function<bool(const std::string& what)> skip_flush;
  // Power cuts. track_power() puts everything held now on the disk and from then on the
  // model follows what is only cached; cut_after stops the fake dead once that many
  // events (steps and flushes) are done, the model frozen at the instant of the cut.
  std::optional<PowerModel> power;
  void track_power() { power.emplace(files, dirs); }
  long events = 0;
  long cut_after = -1;
  ByName<std::uint64_t> bytes_read;  // by the name each reader opened

  // The next run of the door on the same disk: no longer dead, no more stops or failures.
  void restart();
  bool dead() const { return dead_; }

  std::unique_ptr<FileReader> open(const FileName& name) override;
  // Folders, FIFOs and devices are kOther.
  std::optional<Entry> look(const FileName& name) override;
  // A new file written beside name and renamed over whatever stands there: two steps,
  // with a flush of the file between them and one of its folder after them, which
  // Durable::kLater leaves out. LinkRule::kReplace replaces a link or a FIFO itself.
  void replace(const FileName& name, std::string_view content, Durable durable) override;
  // A replace of to with from's bytes (53 when from is missing).
  void copy(const FileName& from, const FileName& to) override;
  // A step, then a flush of the file unless Durable::kLater.
  void add(const FileName& name, std::string_view bytes, Durable durable) override;
  // A step; the bytes cached, as every write; a write past the end needs room.
  void write_at(const FileName& name, std::uint64_t offset, std::string_view bytes) override;
  // A flush each, named "<name>" and "the board's folder".
  void sync_file(const FileName& name) override;
  void sync_folder(const std::string& when) override;
  // Through the lock last taken and still held; a write is a step and a flush.
  std::string read_locked(const FileName& name, std::size_t limit) override;
  void write_locked(const FileName& name, std::uint64_t offset, std::string_view bytes) override;
  // The inodes of the locks held, the last taken last (several nodes in one test).
  std::vector<std::uint64_t> held_inodes;
  // A step, then a flush of the file.
  void cut_short(const FileName& name, std::uint64_t size) override;
  // Fails with 70 while read_only is set, as a folder the door may not write.
  void check_writable() override;
  bool read_only = false;
  // Lines go straight into the file, as no step of a commit: the log is no part of one.
  std::unique_ptr<LogFile> open_log(const FileName& name, Sync sync) override;
  void remove(const FileName& name) override;
  void sweep_temporaries(const FileName& name) override;
  // Making a folder and renaming one are a step each.
  void make_dir(const std::string& name) override;
  std::string make_temporary_dir(const std::string& name) override;
  void rename_dir(const std::string& from, const std::string& to) override;
  void remove_temporary_dirs(const std::string& name) override;
  // Waits (calling pass) while another holder has the file's lock; with no pass that
  // would wait for ever, so it throws std::logic_error instead.
  std::unique_ptr<HeldLock> lock(const FileName& name, const LockWaitPass& pass) override;
  // The folder's lock, as lock waits for it; nothing can remove the folder.
  std::unique_ptr<HeldLock> lock_folder(const LockWaitPass& pass) override;
  // Counts the refreshes made while both locks were held: those a caching network
  // client needs before anything is read under the lock.
  void refresh_view() override {
    if (folder_locked) ++refreshed_under_lock;
  }
  int refreshed_under_lock = 0;
  bool folder_locked = false;
  // The servers of a network file system let go of every lock taken here, behind the
  // holder's back; writes still go through, as GlusterFS's do without strict locks.
  bool locks_lost = false;

  // The inode each name has (given out on first use). A replaced or removed file's
  // inode is given to a new file once nothing holds it open.
  std::map<std::string, std::uint64_t> inodes;

  // For the fake's own readers and locks.
  std::string content_of(std::uint64_t inode) const;
  void close_inode(std::uint64_t inode);
  std::map<std::uint64_t, bool> locked;

 private:
  void alive() const;
  void step();
  void write();
  // Whether the flush reached the disk (it did not when skip_flush leaves it out).
  bool flush(const std::string& what);
  void event();
  std::uint64_t inode_of(const std::string& name);
  // A file's stamp; its modification time is drawn from its bytes, so that any change,
  // a test's own included, shows as one.
  FileStamp stamp_of(const std::string& name, std::uint64_t inode) const;
  std::uint64_t new_inode();
  void unlink_name(const std::string& name);
  // A new file written beside name and renamed over whatever stands there.
  void write_and_rename(const std::string& name, std::string_view content, bool durable);
  // The name a call acts on: a link is followed where the name's rule says so, refused
  // (75) otherwise.
  std::string resolved(const FileName& name) const;
  bool dead_ = false;
  std::uint64_t next_inode_ = 1;
  std::set<std::uint64_t> free_inodes_;
  std::map<std::uint64_t, int> open_;              // descriptors held on each inode
  std::map<std::uint64_t, std::string> orphans_;   // removed while open: their content
};

// The disk a power cut left, as the next session boots it: its files and folders, with the
// power tracked again from there.
inline FakeFileSystem booted(const CrashState& s) {
  FakeFileSystem fs;
  fs.files = s.files;
  fs.dirs = s.dirs;
  fs.track_power();
  return fs;
}

}  // namespace bx::test
