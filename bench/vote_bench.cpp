// Figures for the vote store: the registry at 10 to 10^6 names, and 20 nodes voting at
// the same instant. Each figure is a ratio against a plain program measured alternately
// in the same run (door k over plain k), reported as the median of the pair ratios with
// their min and max. Figures only: nothing here passes or fails.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/posix_file_system.h"
#include "store/registry.h"
#include "store/vote_store.h"

namespace bx {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
  std::vector<double> v;
  std::string text(const char* format = "%.2f") const {
    if (v.empty()) return "n/a";
    char a[32], b[32], c[32], out[128];
    std::snprintf(a, sizeof a, format, median(v));
    std::snprintf(b, sizeof b, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(c, sizeof c, format, *std::max_element(v.begin(), v.end()));
    std::snprintf(out, sizeof out, "%s (%s-%s)", a, b, c);
    return out;
  }
};

std::string scratch_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "ballotrix-bench-XXXXXX").string();
  if (!::mkdtemp(t.data())) std::exit(1);
  return t;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A board with n voters in voters.dat (about 21 bytes a name) and a tally of zeros.
std::string make_board(long n) {
  const std::string dir = scratch_dir();
  std::ofstream reg(dir + "/voters.dat", std::ios::binary);
  std::string chunk;
  for (long i = 0; i < n; ++i) {
    chunk += "Registered Caller " + std::to_string(i) + "\r\n";
    if (chunk.size() > (1 << 20)) reg << chunk, chunk.clear();
  }
  reg << chunk;
  reg.close();
  write_file(dir + "/plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  return dir;
}


// The plain program: the same file read in 64 KiB pieces and its lines counted with
// memchr, the least any look through it costs.
double plain_scan_ms(const std::string& path) {
  const auto t0 = Clock::now();
  FILE* f = std::fopen(path.c_str(), "rb");
  static char buf[65536];
  long lines = 0;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
  std::fclose(f);
  const double ms = ms_since(t0);
  if (lines < 0) std::puts("");
  return ms;
}

// The plain program's share of a commit: one line appended and synced, one small file
// written, synced and renamed into place, the way any crash-safe store must at least.
double plain_commit_ms(const std::string& dir) {
  const auto t0 = Clock::now();
  FILE* f = std::fopen((dir + "/plain.dat").c_str(), "ab");
  std::fputs("Plain Caller\r\n", f);
  std::fflush(f);
  ::fdatasync(fileno(f));
  std::fclose(f);
  FILE* t = std::fopen((dir + "/plain.tmp").c_str(), "wb");
  std::fputs("0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n", t);
  std::fflush(t);
  ::fsync(fileno(t));
  std::fclose(t);
  std::rename((dir + "/plain.tmp").c_str(), (dir + "/plain.vot").c_str());
  return ms_since(t0);
}


void wait_on(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, fd >= 0 ? 1 : 0, timeout_ms);
}

// One vote as the door makes it: the check at V, then under the lock the commit.
struct VoteTimes {
  double check_ms = 0, held_ms = 0;
};
VoteTimes one_vote(const std::string& dir, const std::string& name) {
  PosixFileSystem fs(dir);
  VoteTimes t;
  auto t0 = Clock::now();
  RegistryCheck check = check_registry(fs, name);
  t.check_ms = ms_since(t0);
  auto lock = lock_board(fs, wait_on);
  t0 = Clock::now();
  commit_vote(fs, check, 3, nullptr);
  t.held_ms = ms_since(t0);
  return t;
}

// Peak memory of a fresh process making one vote on the board, in KiB, and of one that
// only starts (the difference is the vote's).
long child_peak_kib(const char* self, const std::string& dir, bool vote) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(self, self, "--child", dir.c_str(), vote ? "vote" : "idle", nullptr);
    ::_exit(127);
  }
  int st = 0;
  rusage ru{};
  ::wait4(pid, &st, 0, &ru);
  return ru.ru_maxrss;
}

void registry_figures(const char* self, int rounds) {
  std::printf("| names | voters.dat | check at V | ratio to a plain read | lock held | ratio to a plain commit | peak memory of the vote |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (long n : {10L, 10000L, 100000L, 1000000L}) {
    const std::string dir = make_board(n);
    const auto size = std::filesystem::file_size(dir + "/voters.dat");
    Series check, held, check_ratio, held_ratio;
    for (int r = 0; r < rounds; ++r) {
      const VoteTimes t = one_vote(dir, "Bench Voter " + std::to_string(r));
      const double plain_read = plain_scan_ms(dir + "/voters.dat");
      const double plain_commit = plain_commit_ms(dir);
      check.v.push_back(t.check_ms);
      held.v.push_back(t.held_ms);
      check_ratio.v.push_back(t.check_ms / plain_read);
      held_ratio.v.push_back(t.held_ms / plain_commit);
    }
    const long peak = child_peak_kib(self, dir, true) - child_peak_kib(self, dir, false);
    std::printf("| %ld | %.1f MB | %s ms | %s | %s ms | %s | %ld KiB |\n", n, static_cast<double>(size) / 1e6,
                check.text().c_str(), check_ratio.text().c_str(), held.text().c_str(), held_ratio.text().c_str(),
                peak);
    std::filesystem::remove_all(dir);
  }
}

// Twenty nodes vote at once (all released by one pipe), against the same twenty votes
// made one after another; each vote in a process of its own either way.
double voters_ms(const std::string& dir, int nodes, bool together, int round, std::vector<double>* waits) {
  int start[2], report[2];
  if (::pipe(start) != 0 || ::pipe(report) != 0) std::exit(1);
  const auto t0 = Clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < nodes; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char b;
      while (::read(start[0], &b, 1) > 0) {
      }
      const auto asked = Clock::now();
      PosixFileSystem fs(dir);
      RegistryCheck check = check_registry(fs, "Node " + std::to_string(round) + "-" + std::to_string(i));
      {
        auto lock = lock_board(fs, wait_on);
        const double waited = ms_since(asked);
        commit_vote(fs, check, i % 10 + 1, nullptr);
        (void)!::write(report[1], &waited, sizeof waited);
      }
      ::_exit(0);
    }
    pids.push_back(pid);
    if (!together) {
      ::close(start[1]);
      ::waitpid(pid, nullptr, 0);
      ::close(start[0]);
      if (::pipe(start) != 0) std::exit(1);
    }
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  const double ms = ms_since(t0);
  ::close(report[1]);
  double w;
  while (::read(report[0], &w, sizeof w) == sizeof w)
    if (waits) waits->push_back(w);
  ::close(report[0]);
  return ms;
}

void concurrency_figures(int rounds) {
  const std::string dir = make_board(100);
  Series together, apart, ratio, median_wait;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> waits;
    const double t = voters_ms(dir, 20, true, 2 * r, &waits);
    const double a = voters_ms(dir, 20, false, 2 * r + 1, nullptr);
    together.v.push_back(t);
    apart.v.push_back(a);
    ratio.v.push_back(t / a);
    median_wait.v.push_back(median(waits));
  }
  std::printf("| 20 nodes at once | 20 one after another | ratio | median node's wait for the lock |\n");
  std::printf("|---|---|---|---|\n");
  std::printf("| %s ms | %s ms | %s | %s ms |\n", together.text().c_str(), apart.text().c_str(),
              ratio.text().c_str(), median_wait.text().c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bx

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    if (std::string(argv[3]) == "vote") bx::one_vote(argv[2], "Memory Voter");
    return 0;
  }
  int rounds = 15;
  bool twenty_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--twenty-only") twenty_only = true;
  }
  if (!twenty_only) {
    std::printf("Registry (%d rounds each; medians with min-max)\n\n", rounds);
    bx::registry_figures(argv[0], rounds);
  }
  std::printf("\nTwenty voters (%d rounds)\n\n", rounds);
  bx::concurrency_figures(rounds);
  return 0;
}
