#include "fuzz.h"

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

namespace bx::fuzz {
namespace {

// The scratch directory of this process, once it has one.
std::string& scratch_path() {
  static std::string path;
  return path;
}

// A finding ends the process without its destructors: the property check, a sanitizer's
// report and an escaped exception each remove the scratch directory first.
void remove_scratch() {
  std::error_code ec;
  if (!scratch_path().empty()) std::filesystem::remove_all(scratch_path(), ec);
}

std::terminate_handler previous_terminate = nullptr;

void terminate_after_removing_scratch() {
  remove_scratch();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nproperty failed: %s (%s:%d)\n", what, file, line);
  remove_scratch();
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

SplitSeeds take_split_seeds(FuzzedDataProvider& in) {
  SplitSeeds seeds(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (std::uint16_t& seed : seeds) seed = in.ConsumeIntegral<std::uint16_t>();
  return seeds;
}

std::vector<std::size_t> split_points(const SplitSeeds& seeds, std::size_t size) {
  std::vector<std::size_t> points;
  for (std::uint16_t seed : seeds) points.push_back(seed % (size + 1));
  std::sort(points.begin(), points.end());
  return points;
}

std::vector<std::size_t> every_byte(std::size_t size) {
  std::vector<std::size_t> points;
  for (std::size_t i = 1; i < size; ++i) points.push_back(i);
  return points;
}

std::vector<std::vector<std::size_t>> splits_to_compare(const SplitSeeds& seeds, std::size_t size) {
  return {every_byte(size), split_points(seeds, size)};
}

std::vector<std::string_view> pieces(std::string_view bytes, const std::vector<std::size_t>& points) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (std::size_t point : points) {
    out.push_back(bytes.substr(at, point - at));
    at = point;
  }
  out.push_back(bytes.substr(at));
  return out;
}

namespace {

// The scratch directory lies in FUZZ_SCRATCH (scripts/fuzz.sh makes one and removes it
// afterwards), else in memory when the system has a tmpfs at /dev/shm: the door flushes
// every store to the disk, which there costs nothing, so a target runs at the speed of
// its code, not of the disk.
class Scratch {
 public:
  Scratch() {
    const char* given = std::getenv("FUZZ_SCRATCH");
    for (const char* parent : {given, "/dev/shm", "/tmp"}) {
      if (parent == nullptr) continue;
      std::string tmpl = std::string(parent) + "/ballotrix-fuzz-XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) continue;
      scratch_path() = tmpl;
      break;
    }
    if (scratch_path().empty() || ::chdir(scratch_path().c_str()) != 0)
      fail("a scratch directory was made", __FILE__, __LINE__);
    __sanitizer_set_death_callback(remove_scratch);
    previous_terminate = std::set_terminate(terminate_after_removing_scratch);
  }
  ~Scratch() { remove_scratch(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

}  // namespace

void enter_scratch_dir() {
  static Scratch dir;
}

void set_files(std::initializer_list<FileContent> files) {
  for (const FileContent& f : files) {
    if (f.content == nullptr) {
      ::unlink(f.name.c_str());
      continue;
    }
    std::ofstream out(f.name, std::ios::binary | std::ios::trunc);
    out.write(f.content->data(), static_cast<std::streamsize>(f.content->size()));
    if (!out) fail("the scratch file was written", __FILE__, __LINE__);
  }
}

}  // namespace bx::fuzz
