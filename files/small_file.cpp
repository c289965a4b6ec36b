/*
 * Reads a small file through the given FileSystem, with kSmallFileLimit as the cap.
 */
#include "files/small_file.h"

#include "files/file_system.h"

namespace bx {

std::string read_small_file(FileSystem& fs, const std::string& path) { return read_file(fs, path, kSmallFileLimit); }

}  // namespace bx
