/*
 * Closes the old descriptor before holding another, unless both are equal.
 */
#include "ground/descriptor.h"

#include <unistd.h>

namespace bx {

void Descriptor::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace bx
