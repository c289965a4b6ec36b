// The small text files start-up reads whole: the configuration files, the drop file and
// the port definition files.
#pragma once

#include <cstddef>
#include <string>

#include "ground/errors.h"

namespace bx {

class FileSystem;

// The most a start-up file may hold. Real ones are a few hundred bytes; anything near
// this is not a file the board wrote for the door.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// The file's bytes, read through the board's files, which refuse what would hang or
// swamp the read: a FIFO, a device or a directory throws DoorError 75, a file larger than
// kSmallFileLimit 14, a missing one 53, a bad name 64.
std::string read_small_file(FileSystem& fs, const std::string& path);

}  // namespace bx
