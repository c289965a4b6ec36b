#include "files/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "ground/errors.h"
#include "files/temporary_names.h"
#include "files/text_files.h"

namespace bx {
namespace {

// Whether a file system of this kind (statfs's f_type) is FUSE, where this host's page
// cache may hold what another host has since written in place (see read_past_cache).
bool pages_may_be_stale(std::optional<std::uint32_t> kind) { return kind == FUSE_SUPER_MAGIC; }

// The most one read past the cache asks for.
constexpr std::size_t kMostPastCache = 1024 * 1024;

}  // namespace

std::size_t read_past_cache(int fd, char* buf, std::size_t n, std::uint64_t offset, const std::string& path) {
  // O_DIRECT wants the buffer, the offset and the length whole pages.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset / page * page;
  const std::size_t skip = static_cast<std::size_t>(offset - start);
  const std::size_t len = (skip + std::min(n, kMostPastCache) + page - 1) / page * page;
  const std::unique_ptr<char, decltype(&std::free)> area(static_cast<char*>(std::aligned_alloc(page, len)), &std::free);
  if (!area) throw std::bad_alloc();
  // Dropped first, so that any part the kernel still serves from its cache (where
  // O_DIRECT is refused, all of it) is fetched afresh too.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const int flags = ::fcntl(fd, F_GETFL);
  const bool direct = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
  ssize_t got;
  do got = ::pread(fd, area.get(), len, static_cast<off_t>(start));
  while (got < 0 && errno == EINTR);
  const int e = errno;
  if (direct) (void)::fcntl(fd, F_SETFL, flags);
  if (got < 0) throw_errno(e, "read " + path);
  if (static_cast<std::size_t>(got) <= skip) return 0;
  const std::size_t out = std::min(n, static_cast<std::size_t>(got) - skip);
  std::memcpy(buf, area.get() + skip, out);
  return out;
}

namespace {

// Up to n bytes at offset (0 at the end), past the cache when past_cache.
std::size_t read_at(int fd, char* buf, std::size_t n, std::uint64_t offset, bool past_cache, const std::string& p) {
  if (past_cache) return read_past_cache(fd, buf, n, offset, p);
  for (;;) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_last_errno("read " + p);
  }
}

class PosixReader : public FileReader {
 public:
  PosixReader(int fd, FileStamp stamp, std::string path, bool past_cache)
      : fd_(fd), stamp_(stamp), path_(std::move(path)), past_cache_(past_cache) {}
  FileStamp stamp() const override { return stamp_; }
  void seek(std::uint64_t offset) override { at_ = offset; }
  std::size_t read(char* buf, std::size_t n) override {
    const std::size_t got = read_at(fd_.get(), buf, n, at_, past_cache_, path_);
    at_ += got;
    return got;
  }

 private:
  Descriptor fd_;
  FileStamp stamp_;
  std::string path_;
  bool past_cache_;
  std::uint64_t at_ = 0;
};

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Whether a file system of this kind is this machine's own (a local disk, tmpfs), kept by
// its kernel: it queues the processes blocked in flock and hands a released lock to the
// first in line alone, and a write flushed as it is made (RWF_DSYNC) is flushed there. A
// network or FUSE file system (GlusterFS, NFS) passes a blocked flock on to its servers,
// which may serve it late or only by polling, and may take a write's O_DSYNC as no more
// than a hint; there a waiter keeps looking, and a flush is its own call.
bool kept_by_this_kernel(std::optional<std::uint32_t> kind) {
  if (!kind) return false;
  switch (*kind) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The kind of file system fd is on (statfs's f_type), or nothing when it cannot be told.
std::optional<std::uint32_t> kind_of(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(fs.f_type);
}

// The locks this process holds on files, by path, the last taken last: read_locked and
// write_locked go through them.
std::map<std::string, std::vector<HeldDescriptor>>& held_locks() {
  static std::map<std::string, std::vector<HeldDescriptor>> held;
  return held;
}

class PosixLock : public HeldLock {
 public:
  PosixLock(int fd, FileStamp stamp) : fd_(fd), stamp_(stamp) {}
  // Let go before the close, so that a waiter woken by the close finds the lock free.
  ~PosixLock() override {
    if (!path_.empty()) {
      std::erase_if(held_locks()[path_], [this](const HeldDescriptor& h) { return h.fd == fd_.get(); });
      if (held_locks()[path_].empty()) held_locks().erase(path_);
    }
    ::flock(fd_.get(), LOCK_UN);
  }
  FileStamp stamp() const override { return stamp_; }
  // While it lives, the lock on the file at path, for read_locked and write_locked.
  void publish(const std::string& path) {
    path_ = path;
    held_locks()[path_].push_back({fd_.get(), stamp_.device});
  }
  // Through the locked descriptor itself, which GlusterFS's strict locks fail ("File
  // descriptor in bad state") once the servers let go of the lock; a client still cut
  // off fails it too ("Transport endpoint is not connected"), and then the lock cannot
  // be known to be held either.
  bool still_held() const override {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0;
  }

 private:
  Descriptor fd_;
  FileStamp stamp_;
  std::string path_;
};

// A link is followed only where the name's rule says so; every other name is opened
// without following one.
bool followed(const FileName& name) { return name.links == LinkRule::kFollow; }
Links links_of(const FileName& name) { return followed(name) ? Links::kFollow : Links::kRefuse; }

[[noreturn]] void refused_link(const std::string& p) {
  throw DoorError{err::kAccess, p + " is a symbolic link, which is not followed for this file: put the "
                                    "file itself in its place"};
}

// The names in a folder but "." and ".." (none when it cannot be read), read straight
// from its descriptor: every lock take reads the board's folder, and opendir would also
// look at it with an fstat it needs only to size its buffer.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  const Descriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (d.get() < 0) return names;
  alignas(dirent64) char buf[32768];
  for (;;) {
    const ssize_t n = ::getdents64(d.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return names;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      const std::string_view entry(e->d_name);
      if (entry != "." && entry != "..") names.emplace_back(entry);
      at += e->d_reclen;
    }
  }
}

}  // namespace

std::string PosixFileSystem::path(const FileName& name) const {
  std::string p(name.text);
  check_file_name(p);
  if (dir_ == "." || p[0] == '/') return p;
  return dir_ + "/" + p;
}

namespace {

// A file another host replaced by a rename can have its name still lead to the old file,
// gone (ESTALE), on a network file system (GlusterFS); and one only ever replaced by a
// rename can be missing from its name for a moment there (a brief ENOENT), which for
// any other file (plx.dev, COM3.DEF) is only what it says.
bool vanished_for_a_moment(const FileName& name, const DoorError& e) {
  if (e.cause == ESTALE) return true;
  return e.number == err::kFileNotFound && name.if_missing == IfMissing::kLookAgain;
}

}  // namespace

std::unique_ptr<FileReader> PosixFileSystem::open(const FileName& name) {
  const std::string p = path(name);
  struct stat st {};
  // A reader looks again a few times, a little longer each time, before it believes it.
  for (int pause_ms = 1;; pause_ms *= 2) {
    try {
      Descriptor fd = open_plain_file(p, OpenFor::kRead, links_of(name), st);
      const bool past_cache = pages_may_be_stale(kind_on(fd.get(), static_cast<std::uint64_t>(st.st_dev)));
      return std::make_unique<PosixReader>(fd.release(), stamp_of(st), p, past_cache);
    } catch (const DoorError& e) {
      if (!vanished_for_a_moment(name, e) || pause_ms > kVanishedPatienceMs) throw;
    }
    ::poll(nullptr, 0, pause_ms);
  }
}

std::optional<Entry> PosixFileSystem::look(const FileName& name) {
  struct stat st {};
  const std::string p = path(name);
  if ((followed(name) ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
  const Entry::Kind kind =
      S_ISLNK(st.st_mode) ? Entry::Kind::kLink : S_ISREG(st.st_mode) ? Entry::Kind::kFile : Entry::Kind::kOther;
  return Entry{kind, stamp_of(st)};
}

void PosixFileSystem::replace(const FileName& name, std::string_view content, Durable durable) {
  const std::string p = path(name);
  if (name.links == LinkRule::kReplace) {
    if (durable != Durable::kNow) throw std::logic_error("an output is always flushed: " + p);
    return write_output_file(p, content);
  }
  if (!followed(name) && is_link(name)) refused_link(p);
  write_file_atomic(p, content, durable);
}

void PosixFileSystem::copy(const FileName& from, const FileName& to) {
  const std::string f = path(from), t = path(to);
  if (!followed(to) && is_link(to)) refused_link(t);
  struct stat st {};
  const Descriptor source = open_plain_file(f, OpenFor::kRead, links_of(from), st);
  copy_file_atomic(source.get(), f, t);
}

void PosixFileSystem::sync_file(const FileName& name) {
  const std::string p = path(name);
  struct stat st {};
  const Descriptor fd = open_plain_file(p, OpenFor::kRead, links_of(name), st);
  if (::fsync(fd.get()) != 0) {
    const int e = errno;
    throw_errno(e, p + " could not be flushed to the disk (" + std::strerror(e) + ")");
  }
}

void PosixFileSystem::sync_folder(const std::string& when) { flush_folder(dir_, when); }

std::optional<std::uint32_t> PosixFileSystem::kind_on(int fd, std::uint64_t device) {
  for (const auto& [d, kind] : kinds_)
    if (d == device) return kind;
  const std::optional<std::uint32_t> kind = kind_of(fd);
  if (kind) kinds_.emplace_back(device, *kind);
  return kind;
}

HeldDescriptor PosixFileSystem::locked_fd(const std::string& p) {
  const auto it = held_locks().find(p);
  if (it == held_locks().end() || it->second.empty()) throw std::logic_error("no lock is held on " + p);
  return it->second.back();
}

std::string PosixFileSystem::read_locked(const FileName& name, std::size_t limit) {
  const std::string p = path(name);
  const int fd = locked_fd(p).fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_last_errno("stat " + p);
  // Its size now, a little more in case it grows meanwhile (another host's write).
  std::string data(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 4096), '\0');
  const std::size_t want = data.size();
  // Another host's slots are written in place, which this host's page cache may not see.
  const bool past_cache = pages_may_be_stale(kind_on(fd, static_cast<std::uint64_t>(st.st_dev)));
  std::size_t got = 0;
  while (got < want) {
    const std::size_t n = read_at(fd, data.data() + got, want - got, got, past_cache, p);
    got += n;
    // A short read once the size fstat gave is in is the end: no second look for it.
    if (n == 0 || (got < want && got >= static_cast<std::size_t>(st.st_size))) break;
  }
  data.resize(got);
  return data;
}

void PosixFileSystem::write_locked(const FileName& name, std::uint64_t offset, std::string_view bytes) {
  const std::string p = path(name);
  const HeldDescriptor held = locked_fd(p);
  const int fd = held.fd;
  const auto not_flushed = [&p](int e) {
    throw_errno(e, p + " could not be flushed to the disk (" + std::strerror(e) + ")");
  };
  // Written and flushed in one call, and only these bytes: the registry's note written
  // into the same file since its last flush need not reach the disk with them. Elsewhere
  // the flush is an fdatasync of its own, which GlusterFS's strict locks also refuse
  // once the servers let go of the lock.
  ssize_t n = 0;
  if (kept_by_this_kernel(kind_on(fd, held.device))) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    do n = ::pwritev2(fd, &io, 1, static_cast<off_t>(offset), RWF_DSYNC);
    while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) return;
    if (n < 0) {
      const int e = errno;
      if (e == ENOSPC || e == EFBIG || e == EDQUOT) throw_last_errno("write " + p);
      // The write and its flush fail alike: either way the bytes are not known on the disk.
      if (e != ENOSYS && e != EOPNOTSUPP && e != EINVAL && e != EPERM) not_flushed(e);
      n = 0;
    }
  }
  // Not this machine's file system, a kernel or filter without it, or room for part only:
  // the rest, then the flush.
  if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n)), offset += static_cast<std::uint64_t>(n);
  while (!bytes.empty()) {
    n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_errno("write " + p);
    }
    if (n == 0) throw DoorError{err::kDiskFull, "no room to write " + p};
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  if (::fdatasync(fd) != 0) not_flushed(errno);
}

void PosixFileSystem::add(const FileName& name, std::string_view bytes, Durable durable) {
  const std::string p = path(name);
  struct stat st {};
  const Descriptor fd = open_plain_file(p, OpenFor::kAppend, links_of(name), st);
  if (!append_whole(fd, bytes, p)) throw DoorError{err::kDiskFull, "no room to append to " + p};
  if (durable == Durable::kNow && ::fdatasync(fd.get()) != 0 && errno != EINVAL) {
    const int e = errno;
    throw_errno(e, p + " could not be flushed to the disk (" + std::strerror(e) + ")");
  }
}

void PosixFileSystem::cut_short(const FileName& name, std::uint64_t size) {
  const std::string p = path(name);
  struct stat st {};
  const Descriptor fd = open_plain_file(p, OpenFor::kLockThere, links_of(name), st);
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) throw_last_errno("cut short " + p);
  if (::fdatasync(fd.get()) != 0 && errno != EINVAL) {
    const int e = errno;
    throw_errno(e, p + " could not be flushed to the disk (" + std::strerror(e) + ")");
  }
}

void PosixFileSystem::check_writable() {
  // The rights the door runs with, as a rename will meet them; a read-only mount says EROFS.
  if (::faccessat(AT_FDCWD, dir_.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return;
  const int e = errno;
  std::string where = dir_;
  if (dir_ == ".") {
    std::vector<char> buf(4096);
    if (::getcwd(buf.data(), buf.size())) where = buf.data();
  }
  throw DoorError{door_error_from_errno(e), where + " (" + std::strerror(e) + ")"};
}

namespace {

class PosixLog : public LogFile {
 public:
  explicit PosixLog(AppendFile file) : file_(std::move(file)) {}
  void write_line(std::string_view line) override { file_.write_line(line); }

 private:
  AppendFile file_;
};

}  // namespace

std::unique_ptr<LogFile> PosixFileSystem::open_log(const FileName& name, Sync sync) {
  return std::make_unique<PosixLog>(AppendFile(path(name), sync));
}

void PosixFileSystem::write_at(const FileName& name, std::uint64_t offset, std::string_view content) {
  const std::string p = path(name);
  // Through the lock this process holds on it, when it holds one: a descriptor opened for
  // writing and closed again would wake every node waiting for the lock, for nothing.
  const auto held = held_locks().find(p);
  std::optional<Descriptor> opened;
  int fd = -1;
  if (held != held_locks().end() && !held->second.empty()) {
    fd = held->second.back().fd;
  } else {
    struct stat st {};
    opened.emplace(open_plain_file(p, OpenFor::kLockThere, links_of(name), st));
    fd = opened->get();
  }
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_last_errno("write " + p);
    if (n == 0) throw DoorError{err::kDiskFull, "no room to write " + p};
    done += static_cast<std::size_t>(n);
  }
}

void PosixFileSystem::remove(const FileName& name) {
  const std::string p = path(name);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw_last_errno("remove " + p);
}

void PosixFileSystem::sweep_temporaries(const FileName& name) {
  // A followed link's file is replaced, and so its temporary files made, where it points.
  const std::string target = followed(name) ? rewrite_target(path(name)) : path(name);
  const std::string dir = dir_of(target);
  const std::string prefix = base_of(target) + ".new.";
  // The board's folder as refresh_view read it under the lock held now will do: a
  // temporary file made since is this process's own, which is not swept.
  const std::vector<std::string> names = dir == dir_ && listing_ ? *listing_ : entries_of(dir);
  for (const std::string& entry : names) {
    // A living owner may be writing it right now (a tally shared through a link, a door
    // on another host of a shared folder).
    const std::optional<TemporaryOwner> owner = temporary_owner(entry, prefix);
    if (owner && temporary_owner_gone(*owner)) ::unlink((dir + "/" + entry).c_str());
  }
}

void PosixFileSystem::refresh_view() { listing_ = entries_of(dir_); }

void PosixFileSystem::make_dir(const std::string& name) {
  const std::string p = path(name);
  if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) throw_last_errno("make the folder " + p);
}

std::string PosixFileSystem::make_temporary_dir(const std::string& name) {
  const std::string p = path(name);
  std::string made = temporary_stem(p) + "XXXXXX";
  if (::mkdtemp(made.data()) == nullptr) throw_last_errno("make the folder " + made);
  return name + made.substr(p.size());
}

void PosixFileSystem::rename_dir(const std::string& from, const std::string& to) {
  const std::string f = path(from), t = path(to);
  flush_folder(f, "before it was renamed to " + t);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) != 0) {
    const int e = errno;
    if (e == EEXIST) throw DoorError{err::kAccess, t + " is there already"};
    // A file system that cannot rename without replacing (GlusterFS's FUSE client says
    // EINVAL): the name is checked free, which it stays since only a holder of the vote
    // lock makes one there.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) throw_errno(e, "rename " + f + " to " + t);
    struct stat st {};
    if (::lstat(t.c_str(), &st) == 0) throw DoorError{err::kAccess, t + " is there already"};
    if (errno != ENOENT) throw_last_errno("look for " + t);
    if (::rename(f.c_str(), t.c_str()) != 0) throw_last_errno("rename " + f + " to " + t);
  }
  flush_folder(dir_of(t), "after " + f + " was renamed to " + t);
}

void PosixFileSystem::remove_temporary_dirs(const std::string& name) {
  const std::string p = path(name);
  const std::string dir = dir_of(p);
  const std::string prefix = base_of(p) + ".new.";
  for (const std::string& entry : entries_of(dir)) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string folder = dir + "/" + entry;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Only files are ever written in it; a removal that fails leaves the rest for the next.
    for (const std::string& file : entries_of(folder)) ::unlink((folder + "/" + file).c_str());
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) throw_last_errno("remove the folder " + folder);
  }
  flush_folder(dir, "after the temporary folders of " + p + " were removed");
}

namespace {

// A place in the kernel's queue for a lock, held by a helper thread blocked in flock, so
// that the door's own thread goes on waiting in its passes (keys, carrier, deadlines).
// A release then wakes only the next in line; a waiter that dies leaves the queue with
// its process. The thread says through an eventfd that the lock is this process's.
class QueuedLockWait {
 public:
  // Nothing when no thread or eventfd can be had: the caller waits the other way.
  static std::unique_ptr<QueuedLockWait> start(Descriptor& fd) {
    auto shared = std::make_shared<Shared>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (shared->wake.get() < 0) return nullptr;
    shared->lock = std::move(fd);
    // The thread takes no signal: the door's own thread is the one that answers them.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread thread;
    try {
      thread = std::thread(queue_for_lock, shared);
    } catch (const std::system_error&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!thread.joinable()) {
      fd = std::move(shared->lock);
      return nullptr;
    }
    return std::unique_ptr<QueuedLockWait>(new QueuedLockWait(std::move(shared), std::move(thread)));
  }
  // Given up on before the lock came (a pass threw): the thread lets go of the lock
  // when it gets it, so the next in line is woken all the same.
  ~QueuedLockWait() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> guard(shared_->m);
    if (shared_->finished) {
      guard.unlock();
      thread_.join();
      if (shared_->error == 0) ::flock(shared_->lock.get(), LOCK_UN);
    } else {
      shared_->abandoned = true;
      thread_.detach();
    }
  }
  int wake_fd() const { return shared_->wake.get(); }
  // The locked descriptor once the lock is this process's, else -1; what the flock
  // failed with is thrown.
  int taken(const std::string& p) {
    {
      const std::lock_guard<std::mutex> guard(shared_->m);
      if (!shared_->finished) return -1;
    }
    thread_.join();
    if (shared_->error != 0) throw_errno(shared_->error, "lock " + p);
    return shared_->lock.release();
  }

 private:
  struct Shared {
    explicit Shared(int event) : wake(event) {}
    std::mutex m;
    Descriptor wake;
    Descriptor lock;  // closed by the last of the waiter and its thread
    bool finished = false, abandoned = false;
    int error = 0;
  };
  QueuedLockWait(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  static void queue_for_lock(std::shared_ptr<Shared> s) {
    int r;
    do r = ::flock(s->lock.get(), LOCK_EX);
    while (r != 0 && errno == EINTR);
    const int e = r == 0 ? 0 : errno;
    const std::lock_guard<std::mutex> guard(s->m);
    s->finished = true;
    s->error = e;
    if (s->abandoned) {
      // Nobody waits for it any more: the close lets go at once.
      s->lock.reset();
      return;
    }
    const std::uint64_t one = 1;
    (void)!::write(s->wake.get(), &one, sizeof one);
  }
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The lock on fd, known by the stamp its open gave: a descriptor's device and inode never
// change, and only those tell the locked file apart (FileStamp::same_file).
std::unique_ptr<PosixLock> locked(int fd, const FileStamp& stamp) { return std::make_unique<PosixLock>(fd, stamp); }

// Takes the flock on fd (the file or folder p), waiting in passes while another holds
// it: in the kernel's queue where it keeps the lock (see kept_by_this_kernel), else
// looking again whenever the watch on watched (events in mask) says something was
// closed, and at least every kLockPassMs. The watch is set before the next look, so
// that a release between the look and the wait still wakes the waiter.
std::unique_ptr<PosixLock> flock_waiting(Descriptor fd, const FileStamp& stamp, const std::string& p,
                                        const std::string& watched, std::uint32_t mask, const LockWaitPass& pass) {
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return locked(fd.release(), stamp);
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw_last_errno("lock " + p);
    break;
  }
  if (kept_by_this_kernel(kind_of(fd.get()))) {
    if (const std::unique_ptr<QueuedLockWait> queued = QueuedLockWait::start(fd)) {
      for (;;) {
        if (const int held = queued->taken(p); held >= 0) return locked(held, stamp);
        pass(queued->wake_fd(), -1);
      }
    }
  }
  Descriptor watch;
  std::minstd_rand jitter(static_cast<unsigned>(::getpid()) ^
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  int backoff_ms = 2;
  int timeout_ms = PosixFileSystem::kLockPassMs;
  bool watching = false;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return locked(fd.release(), stamp);
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw_last_errno("lock " + p);
    if (!watching) {
      watching = true;
      watch.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
      if (watch.get() >= 0 && ::inotify_add_watch(watch.get(), watched.c_str(), mask) < 0) watch.reset();
      continue;  // look once more now that a release cannot be missed
    }
    if (watch.get() < 0) {
      // Waiters without a watch spread out, so they do not all look at the same moment.
      timeout_ms = 1 + static_cast<int>(jitter() % static_cast<unsigned>(backoff_ms));
      backoff_ms = std::min(backoff_ms * 2, 50);
    }
    pass(watch.get(), timeout_ms);
    if (watch.get() >= 0) {
      alignas(inotify_event) char buf[4096];
      bool released = false;
      while (::read(watch.get(), buf, sizeof buf) > 0) released = true;
      // A holder that dies is closed a moment before its lock goes: then look again soon.
      timeout_ms = released ? PosixFileSystem::kLockRecheckMs : PosixFileSystem::kLockPassMs;
    }
  }
}

}  // namespace

std::unique_ptr<HeldLock> PosixFileSystem::lock(const FileName& name, const LockWaitPass& pass) {
  const std::string p = path(name);
  listing_.reset();  // read under another holder's lock, or none
  kinds_.clear();
  struct stat opened {};
  Descriptor fd = open_plain_file(p, OpenFor::kLock, links_of(name), opened);
  // Every holder opens the file for writing, so its close is seen.
  std::unique_ptr<PosixLock> held =
      flock_waiting(std::move(fd), stamp_of(opened), p, p, IN_CLOSE_WRITE | IN_DONT_FOLLOW, pass);
  held->publish(p);
  return held;
}

std::unique_ptr<HeldLock> PosixFileSystem::lock_folder(const LockWaitPass& pass) {
  Descriptor fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw_last_errno("open the folder " + dir_);
  // The holder lets go of the folder and then closes plx.lck, or, when plx.lck was
  // removed under it, closes the folder itself: either close in the folder wakes a waiter.
  // The folder's lock is never told apart by its stamp (the lock file's is), so none is taken.
  return flock_waiting(std::move(fd), FileStamp{}, dir_, dir_, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ONLYDIR, pass);
}

}  // namespace bx
