// The error number a call fails with, for tests that assert it.
#pragma once

#include <functional>

#include "ground/errors.h"

namespace bx::test {

// The number of the DoorError the call throws, or 0 when it returns. Any other exception
// passes through and fails the test.
inline int error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const DoorError& e) {
    return e.number;
  }
  return 0;
}

}  // namespace bx::test
