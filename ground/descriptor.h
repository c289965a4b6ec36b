// An open file descriptor with one owner, closed when the owner lets it go: every
// descriptor the door opens is held this way, so that no way out of a function, a throw
// included, leaves one open or closes one twice.
#pragma once

#include <utility>

namespace bx {

class Descriptor {
 public:
  Descriptor() = default;
  // Takes fd over; a failed open's -1 holds nothing.
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  // Closes what this held and takes the other's.
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it from then on.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes what this held (a close's failure is not reported: use release() and close
  // it yourself where it matters) and holds fd instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace bx
