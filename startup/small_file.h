// The small text files start-up reads whole: the configuration files, the drop file and
// the port definition files.
#pragma once

#include <cstddef>
#include <string>

#include "supervision/fatal_error.h"
#include "terminal/errors.h"

namespace bx {

class FileSystem;
struct Session;

// The most a start-up file may hold. Real ones are a few hundred bytes; anything near
// this is not a file the board wrote for the door.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// The file's bytes, read through the board's files, which refuse what would hang or
// swamp the read: a FIFO, a device or a directory throws DoorError 75, a file larger than
// kSmallFileLimit 14, a missing one 53, a bad name 64.
std::string read_small_file(FileSystem& fs, const std::string& path);

// Runs read, a reader of the start-up file at path. The error line alone would say only
// its number: when the reader fails, the sysop is first told which file it was, what it
// is for (role) and what is wrong with it (report_file_problem).
template <typename Read>
auto reported(Session& s, const std::string& path, const std::string& role, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const DoorError& e) {
    report_file_problem(s, path, role, e.number);
    throw;
  }
}

}  // namespace bx
