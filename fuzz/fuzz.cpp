#include "fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bx::fuzz {

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nproperty failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

std::vector<std::string> parts(std::string_view input, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const std::size_t end = input.find(kPartSeparator);
    if (end == std::string_view::npos) break;
    out.emplace_back(input.substr(0, end));
    input.remove_prefix(end + kPartSeparator.size());
  }
  out.emplace_back(input);
  out.resize(count);
  return out;
}

namespace {

// The scratch directory lies in FUZZ_SCRATCH (scripts/fuzz.sh makes one and removes it
// afterwards, since a finding ends the process without its destructors), else in memory
// when the system has a tmpfs at /dev/shm: the door flushes every store to the disk,
// which there costs nothing, so a target runs at the speed of its code, not of the disk.
class Scratch {
 public:
  Scratch() {
    const char* given = std::getenv("FUZZ_SCRATCH");
    for (const char* parent : {given, "/dev/shm", "/tmp"}) {
      if (parent == nullptr) continue;
      std::string tmpl = std::string(parent) + "/ballotrix-fuzz-XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) continue;
      path_ = tmpl;
      break;
    }
    if (path_.empty() || ::chdir(path_.c_str()) != 0) fail("a scratch directory was made", __FILE__, __LINE__);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  std::string path_;
};

}  // namespace

void enter_scratch_dir() {
  static Scratch dir;
}

void set_files(std::initializer_list<FileContent> files) {
  for (const FileContent& f : files) {
    if (f.content == nullptr) {
      ::unlink(f.name);
      continue;
    }
    std::ofstream out(f.name, std::ios::binary | std::ios::trunc);
    out.write(f.content->data(), static_cast<std::streamsize>(f.content->size()));
    if (!out) fail("the scratch file was written", __FILE__, __LINE__);
  }
}

}  // namespace bx::fuzz
