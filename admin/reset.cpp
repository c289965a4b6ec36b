#include "admin/reset.h"

#include <ctime>

#include "admin/standings.h"
#include "files/posix_file_system.h"
#include "store/vote_store.h"

namespace bx::admin {

std::string archive_stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &local);
  return buf;
}

std::string reset_contest(const std::string& stamp, const HeldLock* lock) {
  // The standings are read under the same lock as the files the commit archives.
  PosixFileSystem fs;
  const Standings standings = load_standings(fs);
  return commit_reset(fs, stamp,
                      {{"standings.txt", results_text(standings, false)}, {"standings.json", results_json(standings)}},
                      lock);
}

}  // namespace bx::admin
