// A board's files in memory, for the vote store's tests: it counts every step that
// changes the "disk" and can stop dead after any of them (as a process killed there
// would), fail a chosen write with a full disk, and counts the bytes it hands out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "store/file_system.h"

namespace bx::test {

// Thrown by every call once the fake has stopped dead: the process it stands for is gone.
struct Crash {};

class FakeFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  // Steps that change the disk: a rewrite is two (its temporary file written, the rename),
  // an append and a removal one each.
  long steps = 0;
  long stop_after = -1;  // stop dead once this many steps are done; -1: never
  // Writes (a rewrite's temporary file, an append): the fail_write-th fails with a full
  // disk, and with fail_later every one after it too.
  long writes = 0;
  long fail_write = 0;
  bool fail_later = false;
  std::uint64_t bytes_read = 0;

  // The next run of the door on the same disk: no longer dead, no more stops or failures.
  void restart();
  bool dead() const { return dead_; }

  std::unique_ptr<FileReader> open(const std::string& name) override;
  bool exists(const std::string& name) override;
  void rewrite(const std::string& name, std::string_view content) override;
  void append(const std::string& name, std::string_view bytes) override;
  void remove(const std::string& name) override;
  void sweep_temporaries(const std::string& name) override;
  std::unique_ptr<HeldLock> lock(const std::string& name, const LockWaitPass& pass) override;

  // A rewrite replaces the file, so it gets a new inode, as on a real disk.
  std::map<std::string, std::uint64_t> inodes;

 private:
  void alive() const;
  void step();
  void write();
  bool dead_ = false;
  std::uint64_t next_inode_ = 1;
};

}  // namespace bx::test
