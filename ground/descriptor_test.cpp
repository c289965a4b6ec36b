#include "ground/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace bx {
namespace {

bool open_now(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// A descriptor is closed once, by its last owner: a holder it was moved out of closes
// nothing (a second close would hit whatever was opened since under the same number),
// and a holder given another descriptor closes its own first.
TEST(Descriptor, ClosedOnceByItsLastOwner) {
  Descriptor owner;
  int first = -1;
  {
    Descriptor opened(open_null());
    first = opened.get();
    ASSERT_TRUE(open_now(first));
    owner = std::move(opened);
    EXPECT_FALSE(opened.is_open());
  }
  EXPECT_TRUE(open_now(first)) << "closed by the holder it was moved out of";
  {
    Descriptor moved(std::move(owner));
    EXPECT_EQ(moved.get(), first);
    owner = std::move(moved);
  }
  EXPECT_TRUE(open_now(first));

  Descriptor other(open_null());
  const int second = other.get();
  owner = std::move(other);
  EXPECT_FALSE(open_now(first)) << "the descriptor it held before";
  EXPECT_EQ(owner.get(), second);
  owner.reset(second);
  EXPECT_TRUE(open_now(second)) << "given the one it holds";

  const int handed = owner.release();
  EXPECT_FALSE(owner.is_open());
  owner.reset();
  EXPECT_TRUE(open_now(handed)) << "released, then closed by its new owner alone";
  ::close(handed);
}

}  // namespace
}  // namespace bx
