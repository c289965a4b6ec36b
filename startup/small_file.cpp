#include "startup/small_file.h"

#include <sys/stat.h>

#include "terminal/errors.h"

namespace bx {

namespace {
constexpr int kOutOfStringSpace = 14;
}  // namespace

void check_small_file(const std::string& path) {
  struct stat st {};
  // stat() does not open the file, so a FIFO without a writer cannot block here.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) throw DoorError{err::kAccess, path + ": not an ordinary file"};
  if (static_cast<unsigned long long>(st.st_size) > kSmallFileLimit)
    throw DoorError{kOutOfStringSpace, path + ": " + std::to_string(st.st_size) + " bytes, more than " +
                                           std::to_string(kSmallFileLimit)};
}

}  // namespace bx
