// The small text files start-up reads whole: the configuration files, the drop file and
// the port definition files.
#pragma once

#include <cstddef>
#include <string>

namespace bx {

// The most a start-up file may hold. Real ones are a few hundred bytes; anything near
// this is not a file the board wrote for the door.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// Refuses what would hang or swamp the read that follows: a FIFO or a device (the read
// would block or never end) or a directory throws DoorError 75, a file larger than
// kSmallFileLimit throws 14. A missing file or a bad name is left to the reader, which
// reports it with its own number (53, 64).
void check_small_file(const std::string& path);

}  // namespace bx
