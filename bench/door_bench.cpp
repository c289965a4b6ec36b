// Figures for the door serving a caller over a pty, the way a board runs it: keystroke
// echo latency at the menu prompt, a 64 KiB screen against a plain program pushing the
// same bytes through the same kind of pty (run by run, alternately), idle CPU at a
// prompt, and peak memory. Each
// figure is taken with the sysop's console in tmux and with a headless console.
// Figures only: nothing here passes or fails.
#include <poll.h>
#include <pty.h>
#include <signal.h>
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
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Ms kStep{15000};

struct Options {
  int echo_samples = 2000;
  int screen_runs = 20;
  int idle_seconds = 10;
  bool tmux = true;
  bool headless = true;
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// 64 KiB of coloured CP437 art in lines of 80 columns, ended by CR LF.
std::string big_screen() {
  std::string out = "\x1b[2J";
  const char shades[] = {'\xB0', '\xB1', '\xB2', '\xDB'};
  for (int row = 0; out.size() < 65536; ++row) {
    std::string line = "\x1b[1;3" + std::to_string(1 + row % 7) + "m";
    for (int c = 0; c < 80; ++c) line += shades[(row + c) % 4];
    out += line + "\x1b[0m\r\n";
  }
  out.resize(65536 - 2);
  return out + "\r\n";
}

void expect(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void receive(Caller& caller, const std::string& want, const std::string& what) {
  std::string got = caller.read_until(want, kStep);
  std::string diff = first_difference(got, want);
  expect(diff.empty(), what + ": " + diff);
}

// The plain program: a child that writes the bytes to a fresh pty slave, in raw mode, as
// soon as the reader asks, in one go or (per_line) one write per line ended by byte 13,
// as the door sends a screen; the time from asking to the last byte, in microseconds.
// Setting up the pty and the child is not timed.
double plain_program_once(const std::string& bytes, bool per_line) {
  Caller caller;
  int slave = caller.slave_fd();
  pid_t pid = ::fork();
  if (pid == 0) {
    char go;
    while (::read(slave, &go, 1) != 1) {
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t end = bytes.size();
      if (per_line) {
        std::size_t cr = bytes.find('\r', done);
        end = cr == std::string::npos ? bytes.size() : cr + 1;
      }
      while (done < end) {
        ssize_t n = ::write(slave, bytes.data() + done, end - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<std::size_t>(n);
      }
    }
    char wait_end;
    ::read(slave, &wait_end, 1);  // keeps the slave open until the reader is done
    ::_exit(0);
  }
  auto t0 = Clock::now();
  caller.send("1");
  std::string got = caller.read_until(bytes, kStep);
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
    std::snprintf(buf, sizeof buf, "%.2f (min %.2f, max %.2f, n=%zu)", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                  v.size());
    return buf;
  }
};

struct Figures {
  std::vector<double> echo_us;
  std::vector<double> screen_us;
  std::vector<double> plain_us, per_line_us;
  Ratios to_plain, to_per_line;
  double idle_percent = 0;          // from utime + stime (clock ticks)
  double idle_precise_percent = 0;  // from the scheduler's run time
  double idle_wall = 0;
  long peak_kib = 0;
};

// One session: walk to the menu, then take every figure at the menu prompt.
Figures measure(bool tmux, const Options& o, const std::string& screen_reply) {
  Board board;
  Caller caller;
  board.setup_remote(caller.slave_path());
  Catalogue c = read_catalogue(board);
  board.write(c.files[0], big_screen());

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
  // Echo: one printable byte at the prompt, then a backspace to keep the line short.
  for (int i = 0; i < o.echo_samples; ++i) {
    auto t0 = Clock::now();
    caller.send("x");
    std::string echo = caller.read_until("x", kStep);
    auto t1 = Clock::now();
    expect(echo == "x", "echo of x, got " + printable(echo));
    f.echo_us.push_back(micros(t1 - t0));
    caller.send("\b");
    receive(caller, "\b \b", "erase");
  }

  // The 64 KiB screen: from the answer to the continue prompt after the screen's last
  // line; each view is followed at once by a run of the plain program, in one go and
  // line by line, and the ratio is taken within that pair.
  for (int run = 0; run < o.screen_runs; ++run) {
    auto t0 = Clock::now();
    caller.send("1\r");
    std::string got = caller.read_until(screen_reply, kStep);
    auto t1 = Clock::now();
    expect(got == screen_reply, "the big screen: " + first_difference(got, screen_reply));
    const double door = micros(t1 - t0);
    caller.send("\r");
    receive(caller, menu, "the menu after the screen");
    const double plain = plain_program_once(screen_reply, false);
    const double per_line = plain_program_once(screen_reply, true);
    f.screen_us.push_back(door);
    f.plain_us.push_back(plain);
    f.per_line_us.push_back(per_line);
    f.to_plain.add(door, plain);
    f.to_per_line.add(door, per_line);
  }

  // Idle at the prompt.
  double cpu0 = cpu_seconds(pid), run0 = cpu_seconds_precise(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  double cpu1 = cpu_seconds(pid), run1 = cpu_seconds_precise(pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.idle_percent = 100.0 * (cpu1 - cpu0) / wall;
  f.idle_precise_percent = 100.0 * (run1 - run0) / wall;
  f.idle_wall = wall;
  f.peak_kib = peak_memory_kib(pid);

  caller.send("Q\r");
  caller.read_to_end(kStep);
  if (tmux)
    sysop->wait_exit(kStep);
  else
    child->wait_exit(kStep);
  return f;
}

void report(const char* name, const Figures& f) {
  std::printf("\n== console: %s\n", name);
  std::printf("keystroke echo      n=%zu  p50 %.0f us  p99 %.0f us  max %.0f us\n",
              f.echo_us.size(), percentile(f.echo_us, 0.5), percentile(f.echo_us, 0.99),
              percentile(f.echo_us, 1.0));
  if (!f.screen_us.empty()) {
    std::printf("64 KiB screen       door median %.2f ms; plain program %.2f ms in one go, %.2f ms line by line\n",
                median(f.screen_us) / 1000, median(f.plain_us) / 1000, median(f.per_line_us) / 1000);
    std::printf("  door / plain, pair by pair:        %s\n", f.to_plain.text().c_str());
    std::printf("  door / line by line, pair by pair: %s\n", f.to_per_line.text().c_str());
  }
  std::printf("idle CPU at prompt  %.4f %% of a core over %.0f s (utime+stime: %.2f %%)\n",
              f.idle_precise_percent, f.idle_wall, f.idle_percent);
  std::printf("peak memory (VmHWM) %ld KiB\n", f.peak_kib);
}

int run(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--echo-samples")
      o.echo_samples = value();
    else if (a == "--screen-runs")
      o.screen_runs = value();
    else if (a == "--idle-seconds")
      o.idle_seconds = value();
    else if (a == "--tmux-only")
      o.headless = false;
    else if (a == "--headless-only")
      o.tmux = false;
    else {
      std::fprintf(stderr,
                   "usage: %s [--echo-samples N] [--screen-runs N] [--idle-seconds S] "
                   "[--tmux-only|--headless-only]\n",
                   argv[0]);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  // What the caller receives for the answer 1: the echo, the blanked field, the screen,
  // the park on row 23 and the continue prompt.
  Board sample;
  const std::string screen = big_screen();
  sample.write(read_catalogue(sample).files[0], screen);
  const std::string screen_reply = "1\r\n" + blank_answer_field() +
                                   screen_bytes(sample, read_catalogue(sample).files[0]) +
                                   esc("[23;01H") + continue_prompt_bytes();
  std::printf("door: %s\nscreen file: %zu bytes, %zu bytes to the caller per view\n",
              door_binary().c_str(), screen.size(), screen_reply.size());

  if (o.tmux) report("tmux (80x25 pane)", measure(true, o, screen_reply));
  if (o.headless) report("headless", measure(false, o, screen_reply));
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
