// The door's side of commit_bench.py: the vote commit exactly as a session makes it
// (the check at V, then under plx.lck recovery and commit_vote), one vote per line read
// from standard input ("<screen> <name>"), answering each with the milliseconds the lock
// was held (from holding it to letting it go). The board is the folder named on the
// command line; the process stays up, so only the commit is timed.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "files/posix_file_system.h"
#include "ground/errors.h"
#include "store/registry.h"
#include "store/vote_store.h"

namespace {

void wait_on(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, fd >= 0 ? 1 : 0, timeout_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: commit_door BOARD-FOLDER (votes \"<screen> <name>\" on stdin)\n");
    return 2;
  }
  bx::PosixFileSystem fs(argv[1]);
  int screen = 0;
  std::string name;
  while (std::cin >> screen && std::getline(std::cin >> std::ws, name)) {
    std::chrono::steady_clock::time_point held;
    try {
      bx::RegistryCheck check = bx::check_registry(fs, name);
      const auto lock = bx::lock_board(fs, wait_on);
      held = std::chrono::steady_clock::now();
      bx::commit_vote(fs, check, screen, nullptr);
    } catch (const bx::DoorError& e) {
      // What the door would log, for scripts/power_cut_test.py's report.
      std::fprintf(stderr, "commit_door: %s (error %d)\n", e.detail.c_str(), e.number);
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - held).count();
    std::printf("%.4f\n", ms);
    std::fflush(stdout);
  }
  return 0;
}
