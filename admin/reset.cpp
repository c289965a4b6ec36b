#include "admin/reset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "admin/standings.h"
#include "booth/catalogue.h"
#include "booth/vote.h"
#include "terminal/errors.h"
#include "terminal/files.h"

namespace bx::admin {
namespace {

constexpr const char* kArchive = "archive";

// A folder's entries reach the disk only when the folder itself is synced.
void sync_dir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "open " + path);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) throw_errno(e, "fsync " + path);
}

// A new folder for this reset; false when the name is taken.
bool make_new_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno != EEXIST) throw_errno(errno, "mkdir " + path);
  return false;
}

}  // namespace

std::string archive_stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &local);
  return buf;
}

std::string reset_contest(const std::string& stamp) {
  // Everything is read before anything is written: a board the door cannot read is not
  // reset, and the archive holds exactly what the new contest replaces.
  const std::string tally = read_whole_file(kTallyFile);
  const std::string registry = read_whole_file(kRegistryFile);
  const Standings standings = load_standings();

  make_new_dir(kArchive);
  std::string dir = std::string(kArchive) + "/" + stamp;
  for (int n = 2; !make_new_dir(dir); ++n) dir = std::string(kArchive) + "/" + stamp + "-" + std::to_string(n);
  write_file_atomic(dir + "/" + kTallyFile, tally);
  write_file_atomic(dir + "/" + kRegistryFile, registry);
  write_file_atomic(dir + "/standings.txt", results_text(standings, false));
  write_file_atomic(dir + "/standings.json", results_json(standings));
  sync_dir(dir);
  sync_dir(kArchive);

  store_tally(Counts{});
  write_file_atomic(kRegistryFile, "");
  sync_dir(".");
  return dir;
}

}  // namespace bx::admin
