// The descriptors this process holds, for tests that a way in or out leaves none open.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace bx::test {

inline std::set<int> open_descriptors() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.insert(std::stoi(entry.path().filename().string()));
  return fds;
}

}  // namespace bx::test
