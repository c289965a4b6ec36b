// The board's files on a real disk, for the vote store and the sysop's tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/text_files.h"

namespace bx {

// Files named relative to one board directory ("." for the door's own). Rewrites are
// flushed before and after their rename; temporary files are named
// "<name>.new.<host>.<pid>.<random>", so that a sweep knows whose they were. The lock is an
// flock on the named file. A waiter queues for it in the kernel, by a thread blocked in
// flock, where the kernel keeps the lock (a local file system); elsewhere it is woken
// through inotify when a holder closes the file on this machine, and looks again at least
// every kLockPassMs (or, where inotify is missing, after a short randomised back-off).
// A lock's descriptor and the device its file is on.
struct HeldDescriptor {
  int fd;
  std::uint64_t device;
};

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string dir = ".") : dir_(std::move(dir)) {}
  std::unique_ptr<FileReader> open(const FileName& name) override;
  std::optional<Entry> look(const FileName& name) override;
  void replace(const FileName& name, std::string_view content, Durable durable) override;
  void copy(const FileName& from, const FileName& to) override;
  void add(const FileName& name, std::string_view bytes, Durable durable) override;
  void write_at(const FileName& name, std::uint64_t offset, std::string_view bytes) override;
  void cut_short(const FileName& name, std::uint64_t size) override;
  void sync_file(const FileName& name) override;
  void sync_folder(const std::string& when) override;
  std::string read_locked(const FileName& name, std::size_t limit) override;
  void write_locked(const FileName& name, std::uint64_t offset, std::string_view bytes) override;
  void remove(const FileName& name) override;
  void sweep_temporaries(const FileName& name) override;
  void make_dir(const std::string& name) override;
  std::string make_temporary_dir(const std::string& name) override;
  void rename_dir(const std::string& from, const std::string& to) override;
  void remove_temporary_dirs(const std::string& name) override;
  std::unique_ptr<HeldLock> lock(const FileName& name, const LockWaitPass& pass) override;
  // An flock on the folder. A waiter watches the folder and looks again when something
  // in it is closed (the holder closes plx.lck as it lets go).
  std::unique_ptr<HeldLock> lock_folder(const LockWaitPass& pass) override;
  std::unique_ptr<LogFile> open_log(const FileName& name, Sync sync) override;
  void check_writable() override;
  // Reads the board's folder: a FUSE client (GlusterFS) fetches every entry's size and
  // times afresh with it; on a local disk it is one short read of the folder.
  void refresh_view() override;

  // How long a waiter that is not in the kernel's queue sleeps between looks at the
  // lock: the longest pass with inotify (a release on another host, or one it missed)
  // and the short one after a release was seen but the lock was still held a moment longer.
  static constexpr int kLockPassMs = 500;
  static constexpr int kLockRecheckMs = 5;
  // How long open looks again for a name that is stale, or missing when its rule says
  // IfMissing::kLookAgain (after 1, 2, 4, ... 128 ms): longer than the moment a rename on
  // another host leaves it so.
  static constexpr int kVanishedPatienceMs = 128;

 private:
  std::string path(const FileName& name) const;
  std::string dir_;
  // The board's folder's names as refresh_view read them once the lock was held.
  std::optional<std::vector<std::string>> listing_;
  // The kinds of file system (statfs's f_type) met since the last lock take, by device:
  // a mount does not change under the files a door has open, so one look at each will do.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> kinds_;
  std::optional<std::uint32_t> kind_on(int fd, std::uint64_t device);
  // The descriptor of the lock this process holds on the file at p (see lock()).
  static HeldDescriptor locked_fd(const std::string& p);
};

// Up to n bytes of the file open at fd from offset (0 at its end; path names it in a
// failure's message), read from the file system itself rather than from this host's page
// cache: the kernel's side of a FUSE file system keeps a file's pages across opens when
// the file system asks it to (GlusterFS does) and fetches them again only when the size
// changes, so it would never show another host's write in place (the tally's digit, the
// record's slot). PosixFileSystem reads every file on a FUSE file system so.
std::size_t read_past_cache(int fd, char* buf, std::size_t n, std::uint64_t offset, const std::string& path);

}  // namespace bx
