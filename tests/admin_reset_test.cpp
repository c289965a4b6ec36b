// reset while nodes vote: every vote lands in the archived contest or in the new one,
// counted and registered in the same place, never nowhere and never twice.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "admin/reset.h"
#include "booth/catalogue.h"
#include "booth/vote.h"
#include "files/posix_file_system.h"
#include "files/text_files.h"
#include "ground/text.h"
#include "store/vote_store.h"
#include "support/door_process.h"
#include "support/fakes.h"

namespace bx {
namespace {

std::vector<std::string> subdirs(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names_in(const std::string& registry) { return split_text_lines(registry); }

std::vector<double> counts_in(const std::string& tally) {
  std::vector<double> counts;
  for (const std::string& line : split_text_lines(tally)) counts.push_back(numeric_value(tally_field(line)));
  return counts;
}

// The built door takes a caller's vote while the built ballotrix-admin resets the board.
TEST(AdminResetWhileVoting, DoorsVoteLandsInTheArchiveOrInTheNewContest) {
  using namespace e2e;
  std::map<bool, int> landed;  // in the archive? -> rounds
  // Round by round: the reset done before the answer is sent (the door's menu is from
  // the old contest), started just before it, started just after it.
  for (int round = 0; round < 6; ++round) {
    const int mode = round % 3;
    Board board;
    Caller caller;
    board.setup_remote(caller.slave_path());
    const std::vector<double> before = counts_in(board.read("plx.vot"));
    ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
    for (int screen = 0; screen < 2; ++screen) {
      ASSERT_NE(caller.read_until(continue_prompt_bytes(), Ms(10000)).find(continue_prompt_bytes()), std::string::npos);
      caller.send("\r");
    }
    ASSERT_NE(caller.read_until(answer_field(), Ms(10000)).find(answer_field()), std::string::npos);
    caller.send("V\r");
    ASSERT_NE(caller.read_until("favorite --------    ", Ms(10000)).find("favorite"), std::string::npos);
    ASSERT_NE(caller.read_until(answer_field(), Ms(10000)).find(answer_field()), std::string::npos);

    RunResult reset;
    auto run_reset = [&] { reset = run_program({BALLOTRIX_ADMIN_BINARY, "reset", board.dir()}, Ms(30000)); };
    if (mode == 0) {
      run_reset();
      caller.send("3\r");
    } else {
      if (mode == 2) caller.send("3\r");
      std::thread admin(run_reset);
      if (mode == 1) caller.send("3\r");
      admin.join();
    }
    ASSERT_EQ(reset.status, 0) << reset.out;
    ASSERT_NE(caller.read_until("Thank you for Voting!", Ms(10000)).find("Thank you"), std::string::npos);
    caller.send("\r");
    ASSERT_NE(caller.read_until(answer_field(), Ms(10000)).find(answer_field()), std::string::npos);
    caller.send("Q\r");
    caller.read_to_end(Ms(10000));
    ASSERT_EQ(door.wait_exit(Ms(10000)), 0);

    const std::vector<std::string> archives = subdirs(board.path("archive"));
    ASSERT_EQ(archives.size(), 1u);
    const std::string a = "archive/" + archives[0] + "/";
    const std::vector<std::string> old_names = names_in(board.read(a + "voters.dat"));
    const std::vector<std::string> new_names = names_in(board.read("voters.dat"));
    const bool in_archive = old_names == std::vector<std::string>{"Ada Lovelace"};
    const bool in_new = new_names == std::vector<std::string>{"Ada Lovelace"};
    ASSERT_TRUE(in_archive != in_new) << "archived " << old_names.size() << " names, new " << new_names.size();
    if (mode == 0) {
      EXPECT_TRUE(in_new) << "the contest was reset before the vote";
    }
    std::vector<double> old_want = before, new_want(10, 0);
    (in_archive ? old_want : new_want)[2] += 1;
    EXPECT_EQ(counts_in(board.read(a + "plx.vot")), old_want);
    EXPECT_EQ(counts_in(board.read("plx.vot")), new_want);
    ++landed[in_archive];
  }
  std::printf("the vote landed in the archive %d times, in the new contest %d times\n", landed[true], landed[false]);
}

// Waits for an open of the watched file or for a byte on done; true for the open.
bool opened_before_done(int watch, int done) {
  pollfd p[2] = {{watch, POLLIN, 0}, {done, POLLIN, 0}};
  while (::poll(p, 2, 30000) < 0) {
  }
  return (p[0].revents & POLLIN) != 0;
}

// The sysop removes plx.lck while the built reset waits for it, and a new plx.lck is
// made and locked (a door that started then): once the old lock is let go, the reset
// must wait for the new one instead of going on beside its holder.
TEST(AdminResetWhileVoting, ResetWaitsForTheLockFileNamedSoNow) {
  using namespace e2e;
  Board board;
  board.write("plx.vot", "3\r\n0\r\n7\r\n2\r\n5\r\n1\r\n4\r\n0\r\n6\r\n2\r\n");
  board.write("voters.dat", "Ann\r\nBob\r\nCy\r\n");
  const std::string lock_path = board.path("plx.lck");
  const int old_lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(old_lock, LOCK_EX), 0);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, lock_path.c_str(), IN_OPEN), 0);
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  RunResult reset;
  std::thread admin([&] {
    reset = run_program({BALLOTRIX_ADMIN_BINARY, "reset", board.dir()}, Ms(30000));
    (void)!::write(done[1], "x", 1);
  });
  ASSERT_TRUE(opened_before_done(watch, done[0])) << "the reset went on while plx.lck was locked";
  alignas(inotify_event) char events[4096];
  (void)!::read(watch, events, sizeof events);

  ::unlink(lock_path.c_str());
  const int new_lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(new_lock, LOCK_EX), 0);
  const int new_watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(new_watch, lock_path.c_str(), IN_OPEN), 0);
  ::close(old_lock);  // the reset is let in on the old file

  const bool waits = opened_before_done(new_watch, done[0]);
  EXPECT_TRUE(waits) << "the reset ran while the file named plx.lck was locked";
  if (waits) {
    EXPECT_TRUE(subdirs(board.path("archive")).empty()) << "archived under another's lock";
    EXPECT_EQ(board.read("voters.dat"), "Ann\r\nBob\r\nCy\r\n");
  }
  ::close(new_lock);
  admin.join();
  EXPECT_EQ(reset.status, 0) << reset.out;
  EXPECT_EQ(subdirs(board.path("archive")).size(), 1u);
  EXPECT_EQ(board.read("voters.dat"), "");
  for (int fd : {watch, new_watch, done[0], done[1]}) ::close(fd);
}

// Many voters and several resets at once, on the door's and the admin's own code: each
// name is registered exactly once over all the contests, and every contest's tally
// counts exactly its own registered voters.
TEST(AdminResetWhileVoting, NoVoteIsLostOrDoubledAcrossResets) {
  test::ScratchDir dir;
  dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  dir.write("voters.dat", "");
  std::string lst;
  for (int k = 1; k <= 10; ++k) lst += "s" + std::to_string(k) + ".ans\r\n";
  for (int k = 1; k <= 10; ++k) lst += "Screen " + std::to_string(k) + "\r\n";
  dir.write("plx.lst", lst);

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  auto wait_for_start = [&] {
    ::close(start[1]);
    char byte;
    while (::read(start[0], &byte, 1) > 0) {
    }
  };
  std::vector<pid_t> pids;
  std::vector<std::string> voters;
  for (int i = 0; i < 24; ++i) {
    voters.push_back("Voter " + std::to_string(i));
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 2;
      try {
        wait_for_start();
        test::Rig rig;
        rig.s.learn_call().local = true;
        rig.s.learn_call().user_name = voters.back();
        rig.s.open_activity_log(rig.files.open_log("plx.log", Sync::kEachLine));
        rig.wait_for_real();
        status = record_vote(rig.s, Counts{}, std::to_string(i % 10 + 1)) == Recorded::kCounted ? 0 : 1;
      } catch (...) {
      }
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 2;
      try {
        wait_for_start();
        PosixFileSystem fs;
        const auto lock = lock_board(fs, [](int wake_fd, int timeout_ms) {
          pollfd p{wake_fd, POLLIN, 0};
          ::poll(&p, wake_fd >= 0 ? 1 : 0, timeout_ms);
        });
        recover(fs);
        admin::reset_contest("stamp");
        status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // go
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a voter or a reset failed";
  }

  std::vector<std::string> contests;
  for (const std::string& a : subdirs("archive")) contests.push_back("archive/" + a + "/");
  ASSERT_EQ(contests.size(), 4u);
  contests.push_back("");
  std::map<std::string, int> registered;
  for (const std::string& c : contests) {
    const std::vector<std::string> names = names_in(dir.read(c + "voters.dat"));
    double counted = 0;
    for (double v : counts_in(dir.read(c + "plx.vot"))) counted += v;
    EXPECT_EQ(counted, static_cast<double>(names.size())) << (c.empty() ? "the new contest" : c);
    for (const std::string& n : names) ++registered[n];
  }
  for (const std::string& v : voters) EXPECT_EQ(registered[v], 1) << v;
  EXPECT_EQ(registered.size(), voters.size());
}

}  // namespace
}  // namespace bx
