#include "booth/vote_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "terminal/errors.h"

namespace bx {

VoteLock::VoteLock(const std::function<void()>& between_tries) {
  fd_ = ::open(kVoteLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    const int e = errno;
    throw_errno(e, std::string("open ") + kVoteLockFile);
  }
  const int how = between_tries ? LOCK_EX | LOCK_NB : LOCK_EX;
  try {
    while (::flock(fd_, how) != 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if (e != EWOULDBLOCK) throw_errno(e, std::string("lock ") + kVoteLockFile);
      between_tries();
    }
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

// Let go before the close: a node waiting for the lock is woken by the close and must
// find it free.
VoteLock::~VoteLock() {
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace bx
