/*
 * Collects a file's bytes through any FileSystem into one string, chunk by chunk.
 */
#include "files/file_system.h"

#include "ground/errors.h"

namespace bx {

std::string read_file(FileSystem& fs, const std::string& name, std::size_t limit) {
  const std::unique_ptr<FileReader> in = fs.open(name);
  std::string data;
  char buf[65536];
  while (const std::size_t n = in->read(buf, sizeof buf)) {
    // Tested before the append, so data never outgrows limit; a file of exactly limit bytes still
    // passes.
    if (data.size() + n > limit)
      throw DoorError{err::kOutOfStringSpace, name + " holds more than " + std::to_string(limit) + " bytes"};
    data.append(buf, n);
  }
  return data;
}

}  // namespace bx
