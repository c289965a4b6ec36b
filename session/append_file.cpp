#include "session/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/errors.h"

namespace bx {

AppendFile::AppendFile(const std::string& path, Sync sync) : sync_(sync), path_(path) {
  check_file_name(path);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) throw_errno(errno, "open " + path + " for appending");
}

AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    sync_ = o.sync_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

void AppendFile::write_line(std::string_view line) {
  if (fd_ < 0) throw DoorError{err::kBadFileName, "append to a closed file"};
  std::string whole(line);
  whole += "\r\n";
  // O_APPEND puts one write at the end as a whole, so lines of two nodes never interleave.
  ssize_t n;
  do n = ::write(fd_, whole.data(), whole.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) throw_errno(errno, "append to " + path_);
  if (static_cast<std::size_t>(n) != whole.size()) {
    // A short append means the disk filled up: take the partial line back out.
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end >= n) (void)!::ftruncate(fd_, end - n);
    throw DoorError{err::kDiskFull, "disk full appending to " + path_};
  }
  if (sync_ == Sync::kEachLine && ::fdatasync(fd_) != 0 && errno != EINVAL) throw_errno(errno, "sync " + path_);
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void append_line(const std::string& path, std::string_view line) {
  AppendFile f(path);
  f.write_line(line);
  f.close();
}

}  // namespace bx
