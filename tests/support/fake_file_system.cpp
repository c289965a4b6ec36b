#include "support/fake_file_system.h"

#include <algorithm>
#include <cstring>

#include "terminal/errors.h"

namespace bx::test {
namespace {

class FakeReader : public FileReader {
 public:
  FakeReader(std::string data, FileStamp stamp, std::uint64_t& counter)
      : data_(std::move(data)), stamp_(stamp), counter_(counter) {}
  FileStamp stamp() const override { return stamp_; }
  void seek(std::uint64_t offset) override { at_ = std::min<std::uint64_t>(offset, data_.size()); }
  std::size_t read(char* buf, std::size_t n) override {
    const std::size_t got = std::min<std::size_t>(n, data_.size() - at_);
    std::memcpy(buf, data_.data() + at_, got);
    at_ += got;
    counter_ += got;
    return got;
  }

 private:
  std::string data_;
  FileStamp stamp_;
  std::uint64_t& counter_;
  std::uint64_t at_ = 0;
};

}  // namespace

void FakeFileSystem::restart() {
  dead_ = false;
  stop_after = -1;
  fail_write = 0;
  fail_later = false;
}

void FakeFileSystem::alive() const {
  if (dead_) throw Crash{};
}

void FakeFileSystem::step() {
  alive();
  if (stop_after >= 0 && steps >= stop_after) {
    dead_ = true;
    throw Crash{};
  }
  ++steps;
}

void FakeFileSystem::write() {
  alive();
  ++writes;
  if (fail_write > 0 && (writes == fail_write || (fail_later && writes > fail_write)))
    throw DoorError{err::kDiskFull, "disk full (fake)"};
}

std::unique_ptr<FileReader> FakeFileSystem::open(const std::string& name) {
  alive();
  const auto it = files.find(name);
  if (it == files.end()) throw DoorError{err::kFileNotFound, "open " + name};
  if (!inodes.count(name)) inodes[name] = next_inode_++;
  return std::make_unique<FakeReader>(it->second, FileStamp{1, inodes[name], it->second.size()}, bytes_read);
}

bool FakeFileSystem::exists(const std::string& name) {
  alive();
  return files.count(name) != 0;
}

void FakeFileSystem::rewrite(const std::string& name, std::string_view content) {
  write();
  const std::string tmp = name + ".new.1." + std::to_string(steps);
  step();
  files[tmp] = content;
  step();
  files[name] = files[tmp];
  files.erase(tmp);
  inodes[name] = next_inode_++;
}

void FakeFileSystem::append(const std::string& name, std::string_view bytes) {
  write();
  step();
  files[name] += bytes;
}

void FakeFileSystem::remove(const std::string& name) {
  step();
  files.erase(name);
  inodes.erase(name);
}

void FakeFileSystem::sweep_temporaries(const std::string& name) {
  alive();
  // One process at a time uses the fake, so every temporary file is a dead one's.
  std::erase_if(files, [&](const auto& f) { return f.first.starts_with(name + ".new."); });
}

std::unique_ptr<HeldLock> FakeFileSystem::lock(const std::string&, const LockWaitPass&) {
  alive();
  return std::make_unique<HeldLock>();
}

}  // namespace bx::test
