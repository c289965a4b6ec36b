// The built door's vote is one commit: killed at each system call of a vote in turn, or
// stopped by a file-size limit, the door leaves the board with the vote counted and
// registered, or neither, once the next session on it has started.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/text_files.h"
#include "support/door_process.h"

namespace bx::e2e {
namespace {

const std::string kVoter = "Ada Lovelace";
// A whole visit typed ahead: past the two opening screens, V, screen 3, the thanks, Q.
const std::string kVisit = "\r\rV\r3\r\rQ\r";
// The next caller only looks: past the opening screens, then Q.
const std::string kLook = "\r\rQ\r";
constexpr Ms kRun{20000};
// A run under strace stops at every system call and waits for strace to be scheduled;
// two busy cores shared by dozens of such runs make one take many times its usual
// second, so its bound is set only to catch a hang.
constexpr Ms kTraced{240000};

std::string strace_binary() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

// One session of the caller on the board: the door's status, or nothing when it hung.
// A sanitizer build's leak check cannot run under strace (it needs ptrace itself), so it
// is off in a traced door.
// The caller's bytes go to sent when it is given.
std::optional<int> visit(const Board& board, const std::string& keys, const ChildDoor::Launch& launch = {},
                         std::string* sent = nullptr, const DoorSys& who = {}) {
  Caller caller;
  board.setup_remote(caller.slave_path(), who);
  caller.send(keys);
  std::vector<std::string> env;
  if (!launch.wrapper.empty()) env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
  ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless, nullptr, env, launch);
  const Ms bound = launch.wrapper.empty() ? kRun : kTraced;
  caller.read_to_end(bound);
  if (sent) *sent = caller.transcript();
  return door.wait_exit(bound);
}

int lines_equal_to(const std::string& bytes, const std::string& name) {
  std::string clean = bytes;
  std::erase(clean, '\x1a');
  const auto lines = split_text_lines(clean);
  return static_cast<int>(std::count(lines.begin(), lines.end(), name));
}

// What the board holds after the next session has started on it: "counted", "untouched",
// or what is wrong with it.
std::string board_state(const Board& board, const std::string& tally_before, const std::string& voters_before) {
  for (const auto& e : std::filesystem::directory_iterator(board.dir())) {
    const std::string name = e.path().filename().string();
    if (name == "plx.pnd" || name.find(".new.") != std::string::npos) return "left over: " + name;
  }
  const std::string voters = board.read("voters.dat");
  if (voters.compare(0, voters_before.size(), voters_before) != 0) return "voters.dat lost names";
  const int registered = lines_equal_to(voters, kVoter);
  std::vector<std::string> want = split_text_lines(tally_before);
  const std::vector<std::string> tally = split_text_lines(board.read("plx.vot"));
  if (registered == 0 && tally == want) return "untouched";
  want[2] = std::to_string(std::stoll(want[2]) + 1);
  if (registered == 1 && tally == want) return "counted";
  return "torn: " + std::to_string(registered) + " registry lines, tally " + printable(board.read("plx.vot"));
}

struct Call {
  std::string name;  // the system call
  int nth = 0;       // how many calls of that name the door had made, this one included
  std::string line;  // as strace showed it
};

// The door's system calls from strace -f output ("<pid> <name>(<args>) = <result>" a
// line), in order.
std::vector<Call> calls_of(const std::string& trace) {
  std::vector<Call> out;
  std::map<std::string, int> seen;
  std::size_t from = 0;
  while (from < trace.size()) {
    std::size_t to = trace.find('\n', from);
    if (to == std::string::npos) to = trace.size();
    const std::string line = trace.substr(from, to - from);
    from = to + 1;
    std::size_t i = line.find_first_not_of("0123456789");
    if (i == 0 || i == std::string::npos) continue;
    i = line.find_first_not_of(' ', i);
    const std::size_t paren = line.find('(', i);
    if (i == std::string::npos || paren == std::string::npos || paren == i) continue;
    const std::string name = line.substr(i, paren - i);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    out.push_back({name, ++seen[name], line});
  }
  return out;
}

// From the vote's open of the lock (the last open of plx.lck for writing before the
// vote's log line; the registry's note is read without one and written through the
// lock's) to its log line: every call a vote makes.
std::vector<Call> vote_window(const std::vector<Call>& calls) {
  std::size_t first = calls.size(), last = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "write" && calls[i].line.find("voted for screen") != std::string::npos) {
      last = i;
      break;
    }
  for (std::size_t i = 0; i < last; ++i)
    if (calls[i].name == "openat" && calls[i].line.find("\"plx.lck\"") != std::string::npos &&
        calls[i].line.find("O_RDWR") != std::string::npos)
      first = i;
  if (first == calls.size() || last == calls.size()) return {};
  return {calls.begin() + static_cast<long>(first), calls.begin() + static_cast<long>(last) + 1};
}

// The calls of a window that may change what a folder holds (any call not known to leave
// it as it was), and the window's last: a kill before any other call leaves the folder
// as a kill before the next of these does, so killing at these reaches every state.
// A flush is one of the others: a kill loses nothing that the flush would have kept.
std::vector<Call> kill_points(const std::vector<Call>& window) {
  static const std::set<std::string> keep_the_folder{
      "newfstatat", "fstat",     "stat",     "lstat",    "statx",       "statfs",    "fstatfs",       "access",
      "faccessat",  "faccessat2", "readlink", "readlinkat", "getdents64", "read",      "pread64",       "readv",
      "lseek",      "close",     "flock",    "fcntl",    "fsync",       "fdatasync", "umask",         "getpid",
      "gettid",     "getuid",    "geteuid",  "getgid",   "getegid",     "uname",     "brk",           "mmap",
      "munmap",     "mprotect",  "mremap",   "madvise",  "getrandom",   "futex",     "getcwd",        "clock_gettime",
      "poll",       "ppoll",     "rt_sigaction", "rt_sigprocmask", "sigaltstack", "prlimit64", "sched_yield"};
  std::vector<Call> out;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const Call& c = window[i];
    const bool opens = c.name == "openat" || c.name == "open";
    const bool creates = c.line.find("O_CREAT") != std::string::npos || c.line.find("O_TRUNC") != std::string::npos;
    const bool keeps = opens ? !creates : keep_the_folder.count(c.name) > 0;
    if (!keeps || i + 1 == window.size()) out.push_back(c);
  }
  return out;
}

// kill_at(call) for each call of the window, a few at a time (each on a board of its own).
template <typename Result>
std::vector<Result> at_each_call(const std::vector<Call>& window, const std::function<Result(const Call&)>& kill_at) {
  std::vector<Result> results(window.size());
  constexpr std::size_t kAtOnce = 6;
  for (std::size_t from = 0; from < window.size(); from += kAtOnce) {
    std::vector<std::future<Result>> running;
    for (std::size_t i = from; i < std::min(window.size(), from + kAtOnce); ++i)
      running.push_back(std::async(std::launch::async, kill_at, window[i]));
    for (std::size_t i = 0; i < running.size(); ++i) results[from + i] = running[i].get();
  }
  return results;
}

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The system calls of a whole vote, from a visit traced whole.
std::vector<Call> calls_of_a_vote(const std::string& strace) {
  Board board;
  const std::string trace_path = board.beside("trace.txt");
  const auto status = visit(board, kVisit, {{strace, "-f", "-qq", "-s", "200", "-o", trace_path}});
  EXPECT_EQ(status, 0) << "a whole visit under strace";
  EXPECT_EQ(board_state(board, Board().read("plx.vot"), ""), "counted");
  std::vector<Call> window = vote_window(calls_of(file_text(trace_path)));
  EXPECT_GT(window.size(), 10u) << file_text(trace_path);
  return window;
}

// strace's arguments that make the nth call of its name fail with error (an errno name)
// or, for "KILL", kill the process there.
std::vector<std::string> inject_at(const std::string& strace, const Call& c, const std::string& error) {
  const std::string what = error == "KILL" ? "signal=KILL" : "error=" + error;
  return {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.name, "-e",
          "inject=" + c.name + ":" + what + ":when=" + std::to_string(c.nth)};
}

// The calls that flush a file or a folder to the disk: a write flushed as it is made
// (RWF_DSYNC) is one.
std::vector<Call> flushes_of(const std::vector<Call>& calls) {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.name == "fsync" || c.name == "fdatasync" ||
        (c.name == "pwritev2" && c.line.find("RWF_DSYNC") != std::string::npos))
      out.push_back(c);
  return out;
}

// Which of names the text names (the first in the order given), or "" for none.
std::string named_in(const std::string& text, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (text.find(n) != std::string::npos) return n;
  return "";
}

TEST(VoteCommit, DoorKilledAtEverySystemCallOfAVote) {
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  const std::vector<Call> window = calls_of_a_vote(strace);
  ASSERT_GT(window.size(), 10u);

  // Each kill on a board of its own; a few at a time.
  struct Result {
    std::optional<int> killed_run, next_run;
    std::string state;
  };
  auto kill_at = [&](const Call& c) {
    Board board;
    const std::string tally = board.read("plx.vot"), voters = board.read("voters.dat");
    Result r;
    r.killed_run = visit(board, kVisit, {inject_at(strace, c, "KILL")});
    r.next_run = visit(board, kLook);
    r.state = board_state(board, tally, voters);
    return r;
  };
  const std::vector<Result> results = at_each_call<Result>(window, kill_at);

  int counted = 0, untouched = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    SCOPED_TRACE("killed at " + window[i].line);
    // A call the dry run made that this run did not make (the C library's own, now and
    // then) lets the visit run to its end; the calls that change files always come.
    const bool changes_files =
        std::set<std::string>{"write", "pwritev2", "rename", "unlink", "fsync", "fdatasync", "fchmod"}.count(window[i].name) > 0;
    if (changes_files || results[i].killed_run != 0) {
      EXPECT_EQ(results[i].killed_run, 128 + SIGKILL);
    }
    EXPECT_EQ(results[i].next_run, 0);
    EXPECT_TRUE(results[i].state == "counted" || results[i].state == "untouched") << results[i].state;
    counted += results[i].state == "counted";
    untouched += results[i].state == "untouched";
  }
  // Killed before the registry's append the vote is dropped, after it finished.
  EXPECT_GT(counted, 0);
  EXPECT_GT(untouched, 0);
}

// Each flush of a vote in turn fails as a disk that cannot write reports it (EIO): the
// session ends with the door's error for it, never with the thanks; plx.err names the
// file; the next session finds the vote counted and registered, or neither.
TEST(VoteCommit, AFailedFlushIsAFailureThatNamesTheFileNeverAThankYou) {
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  const std::vector<Call> flushes = flushes_of(calls_of_a_vote(strace));
  // One flush a vote, its slot in the vote record in plx.lck (the session's start made
  // the record; voters.dat and plx.vot follow without a flush).
  ASSERT_EQ(flushes.size(), 1u);
  struct Result {
    std::optional<int> failed_run, next_run;
    std::string sent, errors, state;
  };
  auto fail_at = [&](const Call& c) {
    Board board;
    const std::string tally = board.read("plx.vot"), voters = board.read("voters.dat");
    Result r;
    r.failed_run = visit(board, kVisit, {inject_at(strace, c, "EIO")}, &r.sent);
    r.errors = board.read("plx.err");
    r.next_run = visit(board, kLook);
    r.state = board_state(board, tally, voters);
    return r;
  };
  const std::vector<Result> results = at_each_call<Result>(flushes, fail_at);
  std::set<std::string> named;
  for (std::size_t i = 0; i < flushes.size(); ++i) {
    SCOPED_TRACE("failed at " + flushes[i].line);
    const Result& r = results[i];
    EXPECT_EQ(r.failed_run, 0);
    EXPECT_EQ(r.sent.find("Thank you for Voting!"), std::string::npos);
    EXPECT_NE(r.errors.find("ERROR 72 "), std::string::npos) << printable(r.errors);
    const std::string file = named_in(r.errors, {"plx.lck"});
    EXPECT_NE(file, "") << printable(r.errors);
    named.insert(file);
    EXPECT_EQ(r.next_run, 0);
    EXPECT_TRUE(r.state == "counted" || r.state == "untouched") << r.state;
  }
  EXPECT_EQ(named, (std::set<std::string>{"plx.lck"}));
  int counted = 0, thanked = 0;
  for (const Result& r : results) {
    counted += r.state == "counted";
    thanked += r.sent.find("Thank you for Voting!") != std::string::npos;
  }
  std::printf("failed at each of %zu flushes of a vote: %d times counted, %zu times not, %d times thanked\n",
              flushes.size(), counted, flushes.size() - counted, thanked);
}

// The sysop removes plx.lck while a door is inside its commit (held there by strace
// right after its new plx.vot is in place), and another caller votes: the second door
// waits for the first, and both votes are counted, each name registered once.
TEST(VoteCommit, PlxLckRemovedWhileADoorIsInsideItsCommitSplitsNoLock) {
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  Board board;
  const std::vector<std::string> tally_before = split_text_lines(board.read("plx.vot"));
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, board.dir().c_str(), IN_MOVED_TO), 0);
  Caller first;
  board.setup_remote(first.slave_path());
  first.send(kVisit);
  ChildDoor held(board, {kNodeConfig}, ChildDoor::Console::kHeadless, nullptr,
                 {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
                 {{strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                   "inject=rename:delay_exit=2000000:when=1"}});
  // The first rename of the session is plx.vot's: the door is inside its commit.
  bool pending = false;
  while (!pending) {
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(kRun.count())), 1) << "plx.vot never came";
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      pending = pending || (e->len > 0 && std::string(e->name) == "plx.vot");
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  ASSERT_EQ(::unlink(board.path("plx.lck").c_str()), 0);
  DoorSys grace;
  grace.user = "Grace Hopper";
  EXPECT_EQ(visit(board, kVisit, {}, nullptr, grace), 0);
  first.read_to_end(kRun);
  EXPECT_EQ(held.wait_exit(kRun), 0);
  const std::string voters = board.read("voters.dat");
  EXPECT_EQ(lines_equal_to(voters, kVoter), 1) << printable(voters);
  EXPECT_EQ(lines_equal_to(voters, "Grace Hopper"), 1) << printable(voters);
  std::vector<std::string> want = tally_before;
  want[2] = std::to_string(std::stoll(want[2]) + 2);
  EXPECT_EQ(split_text_lines(board.read("plx.vot")), want) << "both votes counted";
}

// A caller answers V on one node; the sysop empties voters.dat, or edits it in place
// keeping a name; the caller votes on another node, and others vote until the file is
// longer than it was; then the first node takes the answer: the caller has voted
// already, and is registered and counted once.
TEST(VoteCommit, ARegistryEditedInPlaceAndRegrownIsReadAgainWhole) {
  struct Case {
    const char* what;
    std::string kept;  // what the sysop leaves in voters.dat
  } cases[] = {{"emptied", ""}, {"edited, a name kept", "Ann\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    std::string before;
    for (const char* name : {"Ann", "Bob", "Cy", "Di"}) before += std::string(name) + "\r\n";
    board.write("voters.dat", before);
    const std::vector<std::string> tally_before = split_text_lines(board.read("plx.vot"));
    // A vote first, so that the first node's look is made in a generation of the note.
    DoorSys earlier;
    earlier.user = "Hal Example";
    EXPECT_EQ(visit(board, kVisit, {}, nullptr, earlier), 0);
    Caller first;
    board.setup_remote(first.slave_path());
    first.send("\r\rV\r");
    ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
    ASSERT_NE(first.read_until("Which screen was your favorite", kRun).find("Which screen"), std::string::npos);
    // The sysop writes into the same file, as `: > voters.dat` or an editor that saves in place does.
    {
      std::ofstream f(board.path("voters.dat"), std::ios::binary | std::ios::trunc);
      f << c.kept;
    }
    EXPECT_EQ(visit(board, kVisit), 0);
    for (const char* name : {"Eve Example", "Fay Example", "Gil Example"}) {
      DoorSys other;
      other.user = name;
      EXPECT_EQ(visit(board, kVisit, {}, nullptr, other), 0);
    }
    ASSERT_GT(board.read("voters.dat").size(), before.size());
    first.send("3\r\rQ\r");
    const std::string rest = first.read_to_end(kRun);
    EXPECT_EQ(door.wait_exit(kRun), 0);
    EXPECT_NE(rest.find("You have already voted"), std::string::npos)
        << (rest.find("Thank you for Voting!") != std::string::npos ? "thanked for a second vote" : "no answer");
    EXPECT_EQ(lines_equal_to(board.read("voters.dat"), kVoter), 1) << printable(board.read("voters.dat"));
    std::vector<std::string> want = tally_before;
    want[2] = std::to_string(std::stoll(want[2]) + 5);
    EXPECT_EQ(split_text_lines(board.read("plx.vot")), want) << "five votes for screen 3";
  }
}

// A tally shared through a link with another folder is refused before the menu: the
// session ends with error 75, plx.log names the file and what to do, and the shared
// tally is left as it was.
TEST(VoteCommit, ATallySharedThroughALinkIsRefusedAtStart) {
  Board board;
  const std::string shared = board.beside("shared.vot");
  {
    std::ofstream f(shared, std::ios::binary);
    f << board.read("plx.vot");
  }
  const std::string tally = board.read("plx.vot");
  std::filesystem::remove(board.path("plx.vot"));
  std::filesystem::create_symlink(shared, board.path("plx.vot"));
  EXPECT_EQ(visit(board, kVisit), 0);
  EXPECT_NE(board.read("plx.err").find("ERROR 75 "), std::string::npos) << printable(board.read("plx.err"));
  EXPECT_NE(board.read("plx.log").find("plx.vot is a symbolic link; "), std::string::npos)
      << printable(board.read("plx.log"));
  EXPECT_EQ(board.read("plx.vot"), tally);
  EXPECT_EQ(board.read("voters.dat"), "");
}

// A file-size limit reached while the name is appended (part of it would fit, or none):
// error 61 in plx.err, the tally and registry as they were, nothing left over, and the
// door ends as always.
TEST(VoteCommit, FileSizeLimitWhileStoringIsADiskFullWithTheFilesIntact) {
  for (long long room : {5, 0}) {
    SCOPED_TRACE(std::to_string(room) + " bytes of room");
    Board board;
    std::string voters;
    for (int i = 0; voters.size() < 4000; ++i) voters += "Caller " + std::to_string(i) + "\r\n";
    board.write("voters.dat", voters);
    const std::string tally = board.read("plx.vot");
    const auto status = visit(board, kVisit, {{}, static_cast<long long>(voters.size()) + room});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(board_state(board, tally, voters), "untouched");
    EXPECT_EQ(board.read("voters.dat"), voters);
    EXPECT_NE(board.read("plx.err").find("ERROR 61 "), std::string::npos) << printable(board.read("plx.err"));
  }
}

// The sysop's reset, killed at each system call from its open of the lock to its end
// that may change the board (which reaches every state a kill at any of them can
// leave), then the next session on the board: the board holds the old contest and no archive
// of it, or the new contest and the whole archive; no plx.pnd, temporary file or
// temporary folder is left.
namespace reset_commit {

const std::string kTally = "3\r\n0\r\n7\r\n2\r\n5\r\n1\r\n4\r\n0\r\n6\r\n2\r\n";
const std::string kVoters = "Ann\r\nBob\r\nCy\r\n";

void make_contest(const Board& board) {
  board.write("plx.vot", kTally);
  board.write("voters.dat", kVoters);
}

// The traced reset, its stderr with its stdout; a sanitizer build's leak check is off
// under strace (see visit).
RunResult reset_under(const Board& board, const std::vector<std::string>& strace_args) {
  std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  argv.insert(argv.end(), strace_args.begin(), strace_args.end());
  argv.insert(argv.end(), {BALLOTRIX_ADMIN_BINARY, "reset", board.dir()});
  return run_program(argv, kTraced);
}

std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path().filename().string()].assign(std::istreambuf_iterator<char>(f), {});
  }
  return out;
}

// "old contest", "reset", or what is wrong; want is a whole reset's archive.
std::string contest_state(const Board& board, const std::map<std::string, std::string>& want) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(board.dir())) {
    const std::string name = e.path().filename().string();
    if (name == "plx.pnd" || name.find(".new.") != std::string::npos) return "left over: " + e.path().string();
  }
  std::vector<std::string> archives;
  if (std::filesystem::exists(board.path("archive")))
    for (const auto& e : std::filesystem::directory_iterator(board.path("archive"))) archives.push_back(e.path().string());
  const std::string tally = board.read("plx.vot"), voters = board.read("voters.dat");
  if (archives.empty() && tally == kTally && voters == kVoters) return "old contest";
  if (archives.size() == 1 && files_in(archives[0]) == want && tally == join_crlf(std::vector<std::string>(10, "0")) &&
      voters.empty())
    return "reset";
  return "torn: " + std::to_string(archives.size()) + " archives, tally " + printable(tally) + ", voters " +
         printable(voters);
}

// From the reset's open of the lock to its end.
std::vector<Call> reset_window(const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "openat" && calls[i].line.find("\"plx.lck\"") != std::string::npos)
      return {calls.begin() + static_cast<long>(i), calls.end()};
  return {};
}

// The system calls of a whole reset, from one traced whole; archive gets the files of
// the archive it made.
std::vector<Call> calls_of_a_reset(const std::string& strace, std::map<std::string, std::string>& archive) {
  Board board;
  make_contest(board);
  const std::string trace_path = board.beside("trace.txt");
  const RunResult r = reset_under(board, {strace, "-f", "-qq", "-s", "200", "-o", trace_path});
  EXPECT_EQ(r.status, 0) << "a whole reset under strace: " << r.out;
  std::vector<std::string> archives;
  for (const auto& e : std::filesystem::directory_iterator(board.path("archive"))) archives.push_back(e.path().string());
  EXPECT_EQ(archives.size(), 1u);
  if (archives.size() != 1) return {};
  archive = files_in(archives[0]);
  EXPECT_EQ(archive.size(), 4u);
  EXPECT_EQ(archive["plx.vot"], kTally);
  EXPECT_EQ(contest_state(board, archive), "reset");
  return reset_window(calls_of(file_text(trace_path)));
}

}  // namespace reset_commit

TEST(ResetCommit, AdminKilledAtEverySystemCallOfAReset) {
  using namespace reset_commit;
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  std::map<std::string, std::string> archive;
  const std::vector<Call> window = kill_points(calls_of_a_reset(strace, archive));
  ASSERT_GT(window.size(), 20u);

  struct Result {
    int killed_run = 0;
    std::optional<int> next_run;
    std::string state;
  };
  auto kill_at = [&](const Call& c) {
    Board board;
    make_contest(board);
    Result r;
    r.killed_run = reset_under(board, inject_at(strace, c, "KILL")).status;
    r.next_run = visit(board, kLook);
    r.state = contest_state(board, archive);
    return r;
  };
  const std::vector<Result> results = at_each_call<Result>(window, kill_at);

  int reset = 0, old = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    SCOPED_TRACE("killed at " + window[i].line);
    const bool changes_files = std::set<std::string>{"write", "rename", "renameat2", "unlink", "fsync", "mkdir", "rmdir"}
                                   .count(window[i].name) > 0;
    if (changes_files || results[i].killed_run != 0) {
      EXPECT_EQ(results[i].killed_run, 128 + SIGKILL);
    }
    EXPECT_EQ(results[i].next_run, 0);
    EXPECT_TRUE(results[i].state == "reset" || results[i].state == "old contest") << results[i].state;
    reset += results[i].state == "reset";
    old += results[i].state == "old contest";
  }
  // Killed before the archive's rename the old contest goes on, after it the reset is done.
  EXPECT_GT(reset, 0);
  EXPECT_GT(old, 0);
  std::printf("killed at %zu system calls of a reset that may change the board: %d times the old contest, %d times the "
              "new one\n",
              window.size(), old, reset);
}

// Each flush of a reset in turn fails with EIO: the reset ends with status 1 and a
// message naming the file, and the next session finds the old contest or the new one
// with its whole archive.
TEST(ResetCommit, AFailedFlushIsAFailureThatNamesTheFile) {
  using namespace reset_commit;
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  std::map<std::string, std::string> archive;
  const std::vector<Call> flushes = flushes_of(calls_of_a_reset(strace, archive));
  ASSERT_GE(flushes.size(), 6u);
  struct Result {
    RunResult failed_run;
    std::optional<int> next_run;
    std::string state;
  };
  auto fail_at = [&](const Call& c) {
    Board board;
    make_contest(board);
    Result r;
    r.failed_run = reset_under(board, inject_at(strace, c, "EIO"));
    r.next_run = visit(board, kLook);
    r.state = contest_state(board, archive);
    return r;
  };
  const std::vector<Result> results = at_each_call<Result>(flushes, fail_at);
  for (std::size_t i = 0; i < flushes.size(); ++i) {
    SCOPED_TRACE("failed at " + flushes[i].line);
    const Result& r = results[i];
    EXPECT_EQ(r.failed_run.status, 1) << r.failed_run.out;
    EXPECT_NE(r.failed_run.out.find("(error 72)"), std::string::npos) << r.failed_run.out;
    EXPECT_NE(named_in(r.failed_run.out, {"plx.pnd", "plx.lck", "voters.dat", "plx.vot", "standings.", "archive/"}), "")
        << r.failed_run.out;
    EXPECT_EQ(r.next_run, 0);
    EXPECT_TRUE(r.state == "reset" || r.state == "old contest") << r.state;
  }
  int reset = 0, succeeded = 0;
  for (const Result& r : results) {
    reset += r.state == "reset";
    succeeded += r.failed_run.status == 0;
  }
  std::printf("failed at each of %zu flushes of a reset: %d times reset, %zu times the old contest, %d said done\n",
              flushes.size(), reset, flushes.size() - reset, succeeded);
}

// The sysop's init of a new board, traced or failed by strace (its stderr with its
// stdout), in the folder dir.
namespace init_commit {

RunResult init_under(const std::string& dir, const std::vector<std::string>& strace_args,
                     const std::vector<std::string>& options = {"--telnet"}) {
  std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
  argv.insert(argv.end(), strace_args.begin(), strace_args.end());
  argv.insert(argv.end(), {BALLOTRIX_ADMIN_BINARY, "init", dir});
  argv.insert(argv.end(), options.begin(), options.end());
  return run_program(argv, kTraced);
}

// The folder's files but the lock file, which outlives the init that made it.
std::map<std::string, std::string> board_in(const std::string& dir) {
  if (!std::filesystem::exists(dir)) return {};
  std::map<std::string, std::string> files = reset_commit::files_in(dir);
  files.erase("plx.lck");
  return files;
}

// "whole", "nothing", or what is wrong, against a whole init's files.
std::string init_state(const std::string& dir, const std::map<std::string, std::string>& whole) {
  std::map<std::string, std::string> files = board_in(dir);
  if (files == whole) return "whole";
  if (files.empty()) return "nothing";
  // Killed after plx.cfg, the last file, before its record was removed: a whole board.
  if (files.erase("plx.ini") && files == whole) return "whole, the record left";
  std::string names;
  for (const auto& [name, bytes] : files)
    names += " " + name + (whole.count(name) == 0 ? "(not the board's)" : whole.at(name) == bytes ? "" : "(other bytes)");
  return "torn:" + std::to_string(files.size()) + " of " + std::to_string(whole.size()) + " files:" + names;
}

// The system calls of a whole init; files gets the board it made.
std::vector<Call> calls_of_an_init(const std::string& strace, std::map<std::string, std::string>& files) {
  Board scratch;
  const std::string dir = scratch.beside("new"), trace_path = scratch.beside("trace.txt");
  const RunResult r = init_under(dir, {strace, "-f", "-qq", "-s", "200", "-o", trace_path});
  EXPECT_EQ(r.status, 0) << "a whole init under strace: " << r.out;
  files = board_in(dir);
  std::vector<Call> calls = calls_of(file_text(trace_path));
  // From the first call that looks at the new folder (the exec names it too, but what
  // comes before the first look, the loader's and a sanitizer's start, touches nothing).
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name != "execve" && calls[i].line.find("\"" + dir) != std::string::npos)
      return {calls.begin() + static_cast<long>(i), calls.end()};
  return {};
}

}  // namespace init_commit

// Each flush of an init in turn fails with EIO: init ends with status 1 and a message
// naming the file or folder that failed, and the service's next init makes the board
// whole.
TEST(InitCommit, AFailedFlushIsAFailureThatNamesTheFile) {
  using namespace init_commit;
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  std::map<std::string, std::string> board;
  const std::vector<Call> flushes = flushes_of(calls_of_an_init(strace, board));
  ASSERT_GE(flushes.size(), board.size());
  struct Result {
    RunResult failed, next;
    std::string state;
  };
  auto fail_at = [&](const Call& c) {
    Board scratch;
    const std::string dir = scratch.beside("new");
    Result r;
    r.failed = init_under(dir, inject_at(strace, c, "EIO"));
    r.next = init_under(dir, {}, {"--if-missing", "--telnet"});
    r.state = init_state(dir, board);
    return r;
  };
  const std::vector<Result> results = at_each_call<Result>(flushes, fail_at);
  int succeeded = 0;
  for (std::size_t i = 0; i < flushes.size(); ++i) {
    SCOPED_TRACE("failed at " + flushes[i].line);
    const Result& r = results[i];
    EXPECT_EQ(r.failed.status, 1) << r.failed.out;
    EXPECT_NE(r.failed.out.find("/new"), std::string::npos) << r.failed.out;
    EXPECT_NE(r.failed.out.find("(error 72)"), std::string::npos) << r.failed.out;
    EXPECT_EQ(r.next.status, 0) << r.next.out;
    EXPECT_EQ(r.state, "whole");
    succeeded += r.failed.status == 0;
  }
  std::printf("failed at each of %zu flushes of an init: %d said done\n", flushes.size(), succeeded);
}

// init killed at each system call from its first look at the folder to its end that may
// change the folder (which reaches every state a kill at any of its calls can leave): the
// folder holds the whole board, nothing of it, or part of it without plx.cfg (so no
// board to a door or to a check), and the service's next
// `init --if-missing --telnet` (or a plain init) leaves the whole board, with nothing
// of the cut-short one left over.
TEST(InitCommit, AdminKilledAtEverySystemCallOfAnInit) {
  using namespace init_commit;
  const std::string strace = strace_binary();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  std::map<std::string, std::string> whole;
  const std::vector<Call> window = kill_points(calls_of_an_init(strace, whole));
  ASSERT_GT(window.size(), 50u);
  struct Result {
    int killed_run = 0;
    std::string killed_state, next_out, next_state;
    bool killed_cfg = false;
    int next_run = 0;
  };
  auto kill_at = [&](const Call& c) {
    Board scratch;
    const std::string dir = scratch.beside("new");
    Result r;
    r.killed_run = init_under(dir, inject_at(strace, c, "KILL")).status;
    r.killed_state = init_state(dir, whole);
    r.killed_cfg = std::filesystem::exists(dir + "/plx.cfg");
    // Every other run the service's way, the others a plain init.
    const RunResult next = init_under(dir, {}, c.nth % 2 ? std::vector<std::string>{"--if-missing", "--telnet"}
                                                          : std::vector<std::string>{"--telnet"});
    r.next_run = next.status;
    r.next_out = next.out;
    r.next_state = init_state(dir, whole);
    return r;
  };
  const std::vector<Result> results = at_each_call<Result>(window, kill_at);
  int torn = 0, finished = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    SCOPED_TRACE("killed at " + window[i].line);
    const Result& r = results[i];
    // A call this run did not make: init ran to its end, and says so for a whole board only.
    if (r.killed_run == 0) {
      EXPECT_EQ(r.killed_state, "whole");
      continue;
    }
    EXPECT_EQ(r.killed_run, 128 + SIGKILL);
    const bool whole_before = r.killed_state.starts_with("whole");
    EXPECT_TRUE(whole_before || r.killed_state == "nothing" || r.killed_state.starts_with("torn:")) << r.killed_state;
    // Part of a board is never taken for one: plx.cfg comes last.
    if (r.killed_state.starts_with("torn:")) {
      EXPECT_FALSE(r.killed_cfg) << r.killed_state;
      ++torn;
    }
    // A plain init on a whole board refuses, as on any board; anything less it finishes.
    if (!whole_before || window[i].nth % 2) {
      EXPECT_EQ(r.next_run, 0) << r.next_out;
    }
    EXPECT_EQ(r.next_state, "whole") << r.killed_state << " / " << r.next_out;
    finished += r.next_state == "whole";
  }
  std::printf("killed at %zu system calls of an init that may change its folder: %d left part of a board, %d whole "
              "after the next init\n",
              window.size(), torn, finished);
}

}  // namespace
}  // namespace bx::e2e
