#include "files/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "files/temporary_names.h"
#include "ground/errors.h"
#include "ground/text.h"

namespace bx {
namespace {

// Loops because write may take only part of the data; each pass drops what was taken. Appends
// don't use this, since a line sent in pieces could be split by another node's.
void write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_errno("write " + path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A flush the disk refused: the door's number for the errno e, what failed and why.
[[noreturn]] void flush_failed(int e, const std::string& what) { throw_errno(e, what + " (" + std::strerror(e) + ")"); }

// The replaced file's own mode, or what a new file would get (in place of a link too).
mode_t mode_for(const struct stat* replaced) {
  if (replaced) return replaced->st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A file made in a board's folder belongs to whoever owns the file it replaces, or, new,
// to the folder's owner and group: root running the sysop's program in the folder of a
// service's user must leave nothing that user cannot read or replace. Only root may give
// a file away; anyone else keeps the group when they are in it, and the file otherwise.
void give_owner(int fd, const std::string& path, const struct stat* replaced) {
  struct stat want {}, now {};
  if (replaced) want = *replaced;
  else if (::stat(dir_of(path).c_str(), &want) != 0) return;
  if (::fstat(fd, &now) != 0 || (now.st_uid == want.st_uid && now.st_gid == want.st_gid)) return;
  if (::fchown(fd, want.st_uid, want.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), want.st_gid);
}

}  // namespace

void flush_folder(const std::string& dir, const std::string& when) {
  Descriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) {
    const int e = errno;
    flush_failed(e, "the folder " + dir + " could not be opened to flush it to the disk " + when);
  }
  if (::fsync(d.get()) != 0) {
    const int e = errno;
    flush_failed(e, "the folder " + dir + " could not be flushed to the disk " + when);
  }
}

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: "/x" gives "/", where cutting at the slash would give an empty
  // string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> split_text_lines(std::string_view bytes) {
  std::size_t eof = bytes.find('\x1a');
  if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) break;
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one line end, but LF CR as two: "a\n\rb" gives "a", "" and "b".
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

void for_each_screen_line(std::string_view bytes, const std::function<void(std::string_view)>& fn) {
  std::size_t eof = bytes.find('\x1a');
  if (eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  std::size_t start = 0;  // where the current line began
  std::size_t from = 0;   // where to look for its ending CR
  while (start < bytes.size()) {
    std::size_t cr = bytes.find('\r', from);
    if (cr == std::string_view::npos) break;
    // A CR right after a lone LF is part of the line, not its end.
    if (cr > start && bytes[cr - 1] == '\n') {
      from = cr + 1;
      continue;
    }
    fn(bytes.substr(start, cr - start));
    start = cr + 1;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
    from = start;
  }
  if (start < bytes.size()) fn(bytes.substr(start));
}

std::vector<std::string> split_screen_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  for_each_screen_line(bytes, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string read_file_bytes(const std::string& path) {
  std::string data = read_whole_file(path);
  std::size_t eof = data.find('\x1a');
  if (eof != std::string::npos) data.resize(eof);
  return data;
}

Descriptor open_plain_file(const std::string& path, OpenFor how, Links links, struct stat& st) {
  check_file_name(path);
  int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  switch (how) {
    case OpenFor::kRead: flags |= O_RDONLY; break;
    case OpenFor::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenFor::kLock: flags |= O_RDWR | O_CREAT; break;
    case OpenFor::kLockThere: flags |= O_RDWR; break;
  }
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  // A file this call makes is made exclusively, so that it is known to be new and goes to
  // the folder's owner like every new board file.
  int raw = ::open(path.c_str(), flags & ~O_CREAT);
  if (raw < 0 && errno == ENOENT && (flags & O_CREAT)) {
    raw = ::open(path.c_str(), flags | O_EXCL, 0644);
    if (raw >= 0) give_owner(raw, path, nullptr);
    // Made by another meanwhile, or a link to a file that is missing.
    else if (errno == EEXIST) raw = ::open(path.c_str(), flags, 0644);
  }
  Descriptor fd(raw);
  if (fd.get() < 0) {
    const int e = errno;
    if (e == ELOOP)
      throw DoorError{err::kAccess, path + " is a symbolic link, which is not followed for this file: put the "
                                           "file itself in its place"};
    // A FIFO opened for writing without a reader says ENXIO; a folder opened for writing EISDIR.
    if (e == ENXIO || e == EISDIR) throw DoorError{err::kAccess, path + " is not a plain file"};
    if (e == ENOENT) throw DoorError{err::kFileNotFound, path + " is not there"};
    throw_errno(e, "open " + path);
  }
  if (::fstat(fd.get(), &st) != 0) throw_last_errno("stat " + path);
  if (!S_ISREG(st.st_mode)) throw DoorError{err::kAccess, path + " is not a plain file"};
  return fd;
}

std::string read_whole_file(const std::string& path, std::size_t limit) {
  struct stat st {};
  const Descriptor fd = open_plain_file(path, OpenFor::kRead, Links::kFollow, st);
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_last_errno("read " + path);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - data.size())
      throw DoorError{err::kOutOfStringSpace, path + " holds more than " + std::to_string(limit) + " bytes"};
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

TextReader::TextReader(const std::string& path) : path_(path), lines_(split_text_lines(read_file_bytes(path))) {}

TextReader::TextReader(std::string name, std::string_view bytes)
    : path_(std::move(name)), lines_(split_text_lines(bytes)) {}

std::string TextReader::read_line() {
  if (at_end()) throw DoorError{err::kPastEnd, "read past the end of " + path_};
  return lines_[next_++];
}

// Takes the whole line, so whatever follows the first item is dropped: " 10 , 4" gives 10, and the
// next call starts on the next line. A blank line gives 0.
double TextReader::read_number_item() {
  std::string line = read_line();
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  std::size_t end = line.find_first_of(" ,", i);
  return numeric_value(std::string_view(line).substr(i, end == std::string::npos ? std::string::npos : end - i));
}

std::string join_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::string rewrite_target(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A missing name ends the chain too, so a link to a file yet to be made yields the name to
    // create.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buf[4096];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) throw_last_errno("readlink " + at);
    // readlink cuts a long target without saying so; a full buffer may be such a cut.
    if (static_cast<std::size_t>(n) == sizeof buf) throw DoorError{err::kBadName, "link too long: " + at};
    const std::string to(buf, static_cast<std::size_t>(n));
    // A relative target counts from the link's own folder: "shared/middle" pointing to "tally"
    // leads to "shared/tally".
    at = to[0] == '/' ? to : dir_of(at) + "/" + to;
  }
  throw DoorError{err::kAccess, "too many links: " + path};
}

namespace {

// The rewrite itself: a new file beside target, filled by fill (given its descriptor and
// name) with size bytes, flushed (unless later), renamed over target.
using Fill = std::function<void(int fd, const std::string& tmp)>;
void replace_file(const std::string& target, const Fill& fill, std::size_t size, Durable durable = Durable::kNow) {
  // mkostemp creates the file exclusively: a planted link or file makes it pick another.
  std::string tmp = temporary_stem(dir_of(target) + "/" + base_of(target)) + "XXXXXX";
  Descriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw_last_errno("create " + tmp);
  try {
    struct stat old {};
    const bool replacing = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // The owner first: a change of owner takes away set-ID bits the mode then puts back.
    give_owner(fd.get(), target, replacing ? &old : nullptr);
    if (::fchmod(fd.get(), mode_for(replacing ? &old : nullptr)) != 0) throw_last_errno("chmod " + tmp);
    // A file left to the cache is given its blocks now: renamed over another file with
    // its blocks still to be allocated, ext4 would start writing it out in the rename.
    // Where a file system cannot, the rename is only slower.
    if (durable == Durable::kLater && size > 0)
      (void)::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    fill(fd.get(), tmp);
    if (durable == Durable::kNow && ::fsync(fd.get()) != 0) {
      const int e = errno;
      flush_failed(e, target + " could not be flushed to the disk");
    }
    if (::close(fd.release()) != 0) throw_last_errno("close " + tmp);
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw_last_errno("rename " + tmp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Until its folder reaches the disk a power cut can take the rename back.
  if (durable == Durable::kNow) flush_folder(dir_of(target), "after " + target + " was replaced");
}

Fill bytes(std::string_view content) {
  return [content](int fd, const std::string& tmp) { write_all(fd, content, tmp); };
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view content, Durable durable) {
  check_file_name(path);
  replace_file(rewrite_target(path), bytes(content), content.size(), durable);
}

void copy_file_atomic(int source, const std::string& source_name, const std::string& path) {
  check_file_name(path);
  replace_file(rewrite_target(path), [&](int fd, const std::string& tmp) {
    std::vector<char> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(source, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw_last_errno("read " + source_name);
      if (n == 0) return;
      write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n)), tmp);
    }
  }, 0);
}

void write_output_file(const std::string& path, std::string_view content) {
  check_file_name(path);
  // The rename replaces the name itself, so a link there is replaced, not followed.
  replace_file(path, bytes(content), content.size());
}

AppendFile::AppendFile(const std::string& path, Sync sync) : sync_(sync), path_(path) {
  struct stat st {};
  fd_ = open_plain_file(path, OpenFor::kAppend, Links::kRefuse, st);
}

bool append_whole(const Descriptor& fd, std::string_view bytes, const std::string& path) {
  ssize_t n;
  do n = ::write(fd.get(), bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) throw_last_errno("append to " + path);
  if (static_cast<std::size_t>(n) == bytes.size()) return true;
  // The write went to the end as one piece, and the descriptor's offset is now its end.
  const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
  if (end >= n) (void)!::ftruncate(fd.get(), end - n);
  return false;
}

void AppendFile::write_line(std::string_view line) {
  if (!fd_.is_open()) throw DoorError{err::kBadFileName, "append to a closed file"};
  std::string whole(line);
  whole += "\r\n";
  if (!append_whole(fd_, whole, path_)) throw DoorError{err::kDiskFull, "disk full appending to " + path_};
  if (sync_ == Sync::kEachLine && ::fdatasync(fd_.get()) != 0 && errno != EINVAL) {
    const int e = errno;
    flush_failed(e, path_ + " could not be flushed to the disk");
  }
}

void append_line(const std::string& path, std::string_view line) {
  AppendFile f(path);
  f.write_line(line);
  f.close();
}

}  // namespace bx
