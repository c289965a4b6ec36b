#include "fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/fakes.h"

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

void enter_scratch_dir() {
  static test::ScratchDir dir;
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
