// Figures for the door serving a caller over a pty, the way a board runs it, each against
// a plain program doing the same work through the same kind of pty, run by run
// (door run k, then plain run k) and reported as the median of the pair ratios with min
// and max: keystroke echo latency, screens of 4 KiB to 4 MiB, a flood from the caller,
// idle CPU and wake-ups at a prompt (of one door and of N doors), start-up to the first
// byte, and peak memory. Each session figure is taken with the sysop's console in tmux
// and with a headless console. Figures only: nothing here passes or fails.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Ms kStep{30000};
std::string g_self;  // this program, for the plain replay of start-up

struct Options {
  int echo_samples = 2000;
  int screen_runs = 10;
  int idle_seconds = 10;
  int flood_seconds = 3;
  int flood_rate = 100'000;  // bytes a second
  int startup_runs = 20;
  int idle_doors = 50;
  bool tmux = true;
  bool headless = true;
  bool doors_only = false;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

void expect(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Coloured CP437 art in lines of 80 columns, ended by CR LF, of exactly size bytes.
std::string art_screen(std::size_t size) {
  std::string out = "\x1b[2J";
  const char shades[] = {'\xB0', '\xB1', '\xB2', '\xDB'};
  for (int row = 0; out.size() < size; ++row) {
    std::string line = "\x1b[1;3" + std::to_string(1 + row % 7) + "m";
    for (int c = 0; c < 80; ++c) line += shades[(row + c) % 4];
    out += line + "\x1b[0m\r\n";
  }
  out.resize(size - 2);
  return out + "\r\n";
}

struct Screen {
  const char* name;
  std::string file;
  std::string reply;  // what the caller receives for the answer
};

// Wake-ups: the scheduler's count of times each thread was put on a CPU.
long wakeups(pid_t pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "schedstat");
    double run = 0, wait = 0;
    long slices = 0;
    if (f >> run >> wait >> slices) total += slices;
  }
  return total;
}

void receive(Caller& caller, const std::string& want, const std::string& what) {
  std::string got = caller.read_exactly(want.size(), kStep);
  std::string diff = first_difference(got, want);
  expect(diff.empty(), what + ": " + diff);
}

void raw_mode(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
}

// The plain program for a screen: a child that writes the bytes to a fresh pty slave in
// raw mode, in writes of 4 KiB, as soon as the reader asks; the time from asking to the
// last byte, in microseconds. Setting up the pty and the child is not timed.
double plain_screen_once(const std::string& bytes) {
  Caller caller;
  int slave = caller.slave_fd();
  raw_mode(slave);
  pid_t pid = ::fork();
  if (pid == 0) {
    // One round trip first, as the door has just served the caller's Enter.
    char go;
    while (::read(slave, &go, 1) != 1) {
    }
    if (::write(slave, &go, 1) != 1) ::_exit(1);
    while (::read(slave, &go, 1) != 1) {
    }
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(slave, bytes.data() + done, std::min<std::size_t>(4096, bytes.size() - done));
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    char wait_end;
    ::read(slave, &wait_end, 1);  // keeps the slave open until the reader is done
    ::_exit(0);
  }
  caller.send("w");
  expect(caller.read_exactly(1, kStep) == "w", "the plain program's round trip");
  auto t0 = Clock::now();
  caller.send("1");
  std::string got = caller.read_exactly(bytes.size(), kStep);
  auto t1 = Clock::now();
  caller.send("x");
  expect(got == bytes, "the plain program's bytes arrived whole");
  int st;
  ::waitpid(pid, &st, 0);
  return micros(t1 - t0);
}

// Ratios of figures taken side by side: door run k against plain run k, never against
// a figure taken at another moment, so a load that comes and goes hits both alike.
struct Ratios {
  std::vector<double> v;
  void add(double door, double plain) { v.push_back(door / plain); }
  std::string text() const {
    if (v.empty()) return "n/a";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f (%.2f-%.2f, n=%zu)", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                  v.size());
    return buf;
  }
};

struct ScreenFigures {
  std::vector<double> door_us, plain_us;
  Ratios ratio;
};

struct Figures {
  std::vector<double> echo_us;
  std::vector<ScreenFigures> screens;
  double flood_rate = 0;       // bytes a second the caller sent
  double flood_percent = 0;    // the door's CPU meanwhile, % of a core
  double idle_percent = 0;     // the scheduler's run time, % of a core
  double idle_wakeups = 0;     // a second
  double idle_wall = 0;
  long peak_kib = 0;
};

// The caller floods the prompt with printable bytes at a fixed rate and reads the echo.
void flood(Caller& caller, pid_t pid, const Options& o, Figures& f) {
  const double cpu0 = cpu_seconds_precise(pid);
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(o.flood_seconds);
  const std::size_t per_tick = static_cast<std::size_t>(o.flood_rate) / 100;
  std::size_t sent = 0, echoed = 0;
  const std::string bytes(per_tick, 'z');
  for (auto tick = t0; tick < end; tick += std::chrono::milliseconds(10)) {
    caller.send(bytes);
    sent += bytes.size();
    echoed += caller.read_exactly(sent - echoed, Ms(0)).size();
    std::this_thread::sleep_until(tick + std::chrono::milliseconds(10));
  }
  echoed += caller.read_exactly(sent - echoed, kStep).size();
  expect(echoed == sent, "the flood's echo");
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.flood_rate = static_cast<double>(sent) / wall;
  f.flood_percent = 100.0 * (cpu_seconds_precise(pid) - cpu0) / wall;
}

// One session: walk to the menu, then take every figure at the menu prompt.
Figures measure(bool tmux, const Options& o, const std::vector<Screen>& screens) {
  Board board;
  Caller caller;
  board.setup_remote(caller.slave_path());
  Catalogue c = read_catalogue(board);
  for (std::size_t k = 0; k < screens.size(); ++k) board.write(c.files[k], screens[k].file);

  std::unique_ptr<TmuxDoor> sysop;
  std::unique_ptr<ChildDoor> child;
  if (tmux)
    sysop = std::make_unique<TmuxDoor>(board, std::vector<std::string>{kNodeConfig});
  else
    child = std::make_unique<ChildDoor>(board, std::vector<std::string>{kNodeConfig},
                                        ChildDoor::Console::kHeadless);
  const pid_t pid = tmux ? sysop->pid() : child->pid();

  caller.read_until(continue_prompt_bytes(), kStep);
  caller.send("\r");
  caller.read_until(continue_prompt_bytes(), kStep);
  caller.send("\r");
  const std::string menu = "\r\n" + menu_bytes(board, c.tally);
  receive(caller, menu, "the menu");

  Figures f;
  for (int i = 0; i < o.echo_samples; ++i) {
    auto t0 = Clock::now();
    caller.send("x");
    std::string echo = caller.read_exactly(1, kStep);
    auto t1 = Clock::now();
    expect(echo == "x", "echo of x, got " + printable(echo));
    f.echo_us.push_back(micros(t1 - t0));
    caller.send("\b");
    receive(caller, "\b \b", "erase");
  }

  // Each screen: from the answer to the continue prompt after the screen's last line;
  // each view is followed at once by a run of the plain program, and the ratio is taken
  // within that pair.
  for (std::size_t k = 0; k < screens.size(); ++k) {
    ScreenFigures sf;
    for (int run = 0; run < o.screen_runs; ++run) {
      auto t0 = Clock::now();
      caller.send(std::to_string(k + 1) + "\r");
      std::string got = caller.read_exactly(screens[k].reply.size(), kStep);
      auto t1 = Clock::now();
      expect(got == screens[k].reply, std::string(screens[k].name) + ": " + first_difference(got, screens[k].reply));
      const double door = micros(t1 - t0);
      caller.send("\r");
      receive(caller, menu, "the menu after the screen");
      const double plain = plain_screen_once(screens[k].reply);
      sf.door_us.push_back(door);
      sf.plain_us.push_back(plain);
      sf.ratio.add(door, plain);
    }
    f.screens.push_back(std::move(sf));
  }

  // Idle at the prompt.
  double run0 = cpu_seconds_precise(pid);
  long wake0 = wakeups(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  double run1 = cpu_seconds_precise(pid);
  long wake1 = wakeups(pid);
  f.idle_wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.idle_percent = 100.0 * (run1 - run0) / f.idle_wall;
  f.idle_wakeups = static_cast<double>(wake1 - wake0) / f.idle_wall;
  f.peak_kib = peak_memory_kib(pid);

  if (o.flood_seconds > 0) flood(caller, pid, o, f);

  caller.hang_up();
  if (tmux)
    sysop->wait_exit(kStep);
  else
    child->wait_exit(kStep);
  return f;
}

// The plain program of start-up: this program run again with --replay, writing the
// door's first bytes to the caller's pty as soon as it runs.
int replay(const char* bytes_path, const char* device) {
  std::ifstream f(bytes_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  int fd = ::open(device, O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  raw_mode(fd);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
  char end;
  ::read(fd, &end, 1);  // until the caller is done
  return 0;
}

struct Startup {
  std::vector<double> door_us, plain_us;
  Ratios ratio;
};

// Start-up: from starting the door (headless, as a board starts it) to the first byte at
// the caller, against the replay of the same first bytes by a fresh process.
Startup measure_startup(const Options& o) {
  Startup s;
  Board board;
  const std::string first_path = board.beside("first-bytes");
  for (int run = 0; run < o.startup_runs; ++run) {
    Caller caller;
    board.setup_remote(caller.slave_path());
    auto t0 = Clock::now();
    ChildDoor door(board, {kNodeConfig}, ChildDoor::Console::kHeadless);
    std::string first = caller.read_exactly(1, kStep);
    auto t1 = Clock::now();
    expect(first.size() == 1, "the door's first byte");
    if (run == 0) {
      std::string opening = first + caller.read_until(continue_prompt_bytes(), kStep);
      std::ofstream(first_path, std::ios::binary) << opening;
    }
    caller.hang_up();
    door.wait_exit(kStep);

    Caller plain;
    auto t2 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::execl(g_self.c_str(), g_self.c_str(), "--replay", first_path.c_str(), plain.slave_path().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string replayed = plain.read_exactly(1, kStep);
    auto t3 = Clock::now();
    expect(replayed == first, "the replay's first byte");
    plain.hang_up();
    int st;
    ::waitpid(pid, &st, 0);
    s.door_us.push_back(micros(t1 - t0));
    s.plain_us.push_back(micros(t3 - t2));
    s.ratio.add(micros(t1 - t0), micros(t3 - t2));
  }
  return s;
}

struct Crowd {
  int doors = 0;
  double percent = 0;   // of one core, all doors together
  double wakeups = 0;   // a second, all doors together
  double wall = 0;
};

// N headless doors idle at the menu prompt at once.
Crowd measure_crowd(int n, int seconds) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  struct Node {
    std::unique_ptr<Board> board;
    std::unique_ptr<Caller> caller;
    std::unique_ptr<ChildDoor> door;
  };
  std::vector<Node> nodes;
  for (int i = 0; i < n; ++i) {
    Node node{std::make_unique<Board>(), std::make_unique<Caller>(), nullptr};
    node.board->setup_remote(node.caller->slave_path());
    node.door = std::make_unique<ChildDoor>(*node.board, std::vector<std::string>{kNodeConfig},
                                            ChildDoor::Console::kHeadless);
    nodes.push_back(std::move(node));
  }
  for (Node& node : nodes) {
    for (int screen = 0; screen < 2; ++screen) {
      node.caller->read_until(continue_prompt_bytes(), kStep);
      node.caller->send("\r");
    }
    Catalogue c = read_catalogue(*node.board);
    receive(*node.caller, "\r\n" + menu_bytes(*node.board, c.tally), "a crowd door's menu");
  }
  auto total = [&](auto f) {
    double sum = 0;
    for (Node& node : nodes) sum += static_cast<double>(f(node.door->pid()));
    return sum;
  };
  Crowd r;
  r.doors = n;
  const double cpu0 = total(cpu_seconds_precise), wake0 = total(wakeups);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu1 = total(cpu_seconds_precise), wake1 = total(wakeups);
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.percent = 100.0 * (cpu1 - cpu0) / r.wall;
  r.wakeups = (wake1 - wake0) / r.wall;
  for (Node& node : nodes) node.caller->hang_up();
  for (Node& node : nodes) node.door->wait_exit(kStep);
  return r;
}

void report(const char* name, const Figures& f, const std::vector<Screen>& screens) {
  std::printf("\n== console: %s\n", name);
  if (!f.echo_us.empty())
    std::printf("keystroke echo      n=%zu  p50 %.0f us  p99 %.0f us  max %.0f us\n", f.echo_us.size(),
              percentile(f.echo_us, 0.5), percentile(f.echo_us, 0.99), percentile(f.echo_us, 1.0));
  for (std::size_t k = 0; k < f.screens.size(); ++k) {
    const ScreenFigures& s = f.screens[k];
    if (s.door_us.empty()) continue;
    std::printf("%-19s door %.2f ms, plain (4 KiB writes) %.2f ms; door/plain %s\n", screens[k].name,
                median(s.door_us) / 1000, median(s.plain_us) / 1000, s.ratio.text().c_str());
  }
  std::printf("flood               %.0f bytes/s from the caller: %.2f %% of a core\n", f.flood_rate,
              f.flood_percent);
  std::printf("idle at the prompt  %.4f %% of a core, %.2f wake-ups/s over %.0f s\n", f.idle_percent,
              f.idle_wakeups, f.idle_wall);
  std::printf("peak memory (VmHWM) %ld KiB\n", f.peak_kib);
}

int run(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--replay" && i + 2 < argc) return replay(argv[i + 1], argv[i + 2]);
    if (a == "--echo-samples")
      o.echo_samples = value();
    else if (a == "--screen-runs")
      o.screen_runs = value();
    else if (a == "--idle-seconds")
      o.idle_seconds = value();
    else if (a == "--flood-seconds")
      o.flood_seconds = value();
    else if (a == "--flood-rate")
      o.flood_rate = value();
    else if (a == "--startup-runs")
      o.startup_runs = value();
    else if (a == "--idle-doors")
      o.idle_doors = value();
    else if (a == "--doors-only")
      o.doors_only = true;
    else if (a == "--tmux-only")
      o.headless = false;
    else if (a == "--headless-only")
      o.tmux = false;
    else {
      std::fprintf(stderr,
                   "usage: %s [--echo-samples N] [--screen-runs N] [--idle-seconds S] [--flood-seconds S]\n"
                   "       [--flood-rate BYTES] [--startup-runs N] [--idle-doors N] [--doors-only]\n"
                   "       [--tmux-only|--headless-only]\n",
                   argv[0]);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  g_self = std::filesystem::canonical("/proc/self/exe").string();
  std::printf("door: %s\n", door_binary().c_str());

  if (o.doors_only) {
    Crowd c = measure_crowd(o.idle_doors, o.idle_seconds);
    std::printf("%d idle doors        %.3f %% of one core together, %.1f wake-ups/s together, over %.0f s\n",
                c.doors, c.percent, c.wakeups, c.wall);
    return 0;
  }

  // What the caller receives for answer k: the echo, the blanked field, the screen, the
  // park on row 23 and the continue prompt.
  std::vector<Screen> screens = {{"4 KiB screen", art_screen(4 << 10), {}},
                                 {"64 KiB screen", art_screen(64 << 10), {}},
                                 {"1 MiB screen", art_screen(1 << 20), {}},
                                 {"4 MiB of bare CRs", std::string(4 << 20, '\r'), {}}};
  Board sample;
  Catalogue c = read_catalogue(sample);
  for (std::size_t k = 0; k < screens.size(); ++k) {
    sample.write(c.files[k], screens[k].file);
    screens[k].reply = std::to_string(k + 1) + "\r\n" + blank_answer_field() + screen_bytes(sample, c.files[k]) +
                       esc("[23;01H") + continue_prompt_bytes();
  }

  if (o.tmux) report("tmux (80x25 pane)", measure(true, o, screens), screens);
  if (o.headless) report("headless", measure(false, o, screens), screens);
  if (o.startup_runs > 0) {
    Startup s = measure_startup(o);
    std::printf("\nstart-up to the first byte: door %.2f ms, replay %.2f ms; door/replay %s\n",
                median(s.door_us) / 1000, median(s.plain_us) / 1000, s.ratio.text().c_str());
  }
  if (o.idle_doors > 0) {
    Crowd cr = measure_crowd(o.idle_doors, o.idle_seconds);
    std::printf("%d idle doors        %.3f %% of one core together, %.1f wake-ups/s together, over %.0f s\n",
                cr.doors, cr.percent, cr.wakeups, cr.wall);
  }
  return 0;
}

}  // namespace
}  // namespace bx::e2e

int main(int argc, char** argv) {
  try {
    return bx::e2e::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "door_bench: %s\n", e.what());
    return 1;
  }
}
