// The board's vote lock: every change to the tally and the registry, by any node of the
// door or by the sysop's tools, happens while it is held.
#pragma once

#include <functional>

#include "store/vote_store.h"

namespace bx {

// An exclusive flock on plx.lck in the current directory, held for the object's life and
// released when it is destroyed (or the process ends, however it ends).
class VoteLock {
 public:
  // Without between_tries the call blocks until the lock is free. With it, each try that
  // finds the lock held is followed by a call of between_tries, which waits a little (it
  // may throw to give up). Throws DoorError when plx.lck cannot be opened or locked.
  explicit VoteLock(const std::function<void()>& between_tries = {});
  ~VoteLock();
  VoteLock(const VoteLock&) = delete;
  VoteLock& operator=(const VoteLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace bx
