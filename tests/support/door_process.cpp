#include "support/door_process.h"

#include "support/process_util.h"

namespace bx::e2e {

using namespace util;

// ---------------------------------------------------------------- ChildDoor

ChildDoor::ChildDoor(const Board& board, const std::vector<std::string>& args, Console console,
                     Caller* caller, const std::vector<std::string>& env, const Launch& launch) {
  if (console == Console::kStdio && !caller) throw std::logic_error("stdio needs a caller");
  const bool inherited = console == Console::kHeadless && caller && caller->socket();
  spawn(board, args, console, caller ? caller->slave_fd() : -1, env, inherited, launch);
  if (console == Console::kStdio || inherited) caller->release_slave();
}

ChildDoor::ChildDoor(const Board& board, const std::vector<std::string>& args, int socket_fd,
                     const std::vector<std::string>& env) {
  spawn(board, args, Console::kSocket, socket_fd, env, false);
}

void ChildDoor::spawn(const Board& board, const std::vector<std::string>& args, Console console,
                      int line_fd, const std::vector<std::string>& env, bool inherit_line,
                      const Launch& launch) {
  out_path_ = board.beside("door-output.txt");
  std::vector<std::string> argv = launch.wrapper;
  argv.push_back(launch.program.empty() ? door_binary() : launch.program);
  argv.insert(argv.end(), args.begin(), args.end());
  auto argp = c_strings(argv);
  auto envs = child_environment(env);
  auto envp = c_strings(envs);
  std::string dir = board.dir();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  const rlimit size_limit{static_cast<rlim_t>(launch.file_size_limit), static_cast<rlim_t>(launch.file_size_limit)};
  if (pid_ == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (launch.file_size_limit >= 0 && ::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(125);
    if (console == Console::kStdio) {
      ::login_tty(line_fd);  // own session, the caller's pty as controlling terminal
    } else {
      if (inherit_line) ::fcntl(line_fd, F_SETFD, 0);  // kept at its number across exec
      ::setsid();  // no controlling terminal: the door cannot reach the test's terminal
      int in = console == Console::kSocket ? ::dup(line_fd) : ::open("/dev/null", O_RDONLY);
      int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
      ::dup2(in, 0);
      ::dup2(console == Console::kSocket ? in : out, 1);
      ::dup2(out, 2);
      if (in > 2) ::close(in);
      if (out > 2) ::close(out);
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  pidfd_ = pidfd_open(pid_);
}

ChildDoor::~ChildDoor() {
  kill_now();
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildDoor::running() {
  if (status_) return false;
  status_ = reap(pid_, -1, Clock::now());
  return !status_;
}

std::optional<int> ChildDoor::wait_exit(Ms timeout) {
  if (!status_) status_ = reap(pid_, pidfd_, Clock::now() + timeout);
  return status_;
}

void ChildDoor::kill_now() {
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  status_ = reap(pid_, pidfd_, Clock::now() + Ms(5000));
}

std::string ChildDoor::output() const {
  std::ifstream f(out_path_, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---------------------------------------------------------------- TmuxDoor

TmuxDoor::TmuxDoor(const Board& board, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, bool record_terminal) {
  // The server's socket lies beside the board, so it goes with the board's directory.
  static int servers = 0;
  socket_ = board.beside("tmux-" + std::to_string(++servers));
  std::vector<std::string> argv = {door_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    start(board, argv, env, record_terminal);
  } catch (...) {
    shut_down();
    throw;
  }
}

TmuxDoor::TmuxDoor(const Board& board, const Program& program, const std::vector<std::string>& env) {
  static int servers = 0;
  socket_ = board.beside("tmux-program-" + std::to_string(++servers));
  rows_ = program.rows;
  try {
    start(board, program.argv, env, false);
  } catch (...) {
    shut_down();
    throw;
  }
}

void TmuxDoor::start(const Board& board, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, bool record_terminal) {
  // The pane starts with a stand-in so that the options are in force before the door's
  // first byte; then the door replaces it. An empty remain-on-exit format keeps tmux from
  // writing (and scrolling) under the door's last screen. The alternate screen stays on,
  // as in the sysops' terminals: the door leaves it at the end and shows its last rows on
  // the normal screen, which is what the pane holds afterwards.
  std::vector<std::string> session = {"new-session",
                                      "-d",
                                      "-s",
                                      "door",
                                      "-x",
                                      "80",
                                      "-y",
                                      std::to_string(rows_),
                                      "-c",
                                      board.dir(),
                                      "cat",
                                      ";",
                                      "set",
                                      "-g",
                                      "status",
                                      "off",
                                      ";",
                                      "set",
                                      "-g",
                                      "remain-on-exit",
                                      "on",
                                      ";",
                                      "set",
                                      "-g",
                                      "remain-on-exit-format",
                                      "",
                                      ";",
                                      "set",
                                      "-g",
                                      "default-terminal",
                                      "tmux-256color"};
  tmux(session);
  // tmux drops what a pane's program wrote but tmux had not yet read when it sees the
  // program end first, which a busy machine makes likely. So the program runs under a
  // shell that outlives it, keeping the pane's terminal open: tmux reads all the program
  // wrote, and the shell leaves its exit status in a file. The program writes its own
  // pid first and then execs, so pid() is the program's.
  base_ = socket_ + ".pane";
  const std::string run = "sh -c 'echo $$ > \"$0.pid\"; exec \"$@\"' \"$0\" \"$@\"; s=$?; ";
  const std::string script = record_terminal ? "stty -a > \"$0.before\"; " + run + "stty -a > \"$0.after\"; "
                                             : run;
  std::vector<std::string> respawn = {"respawn-pane", "-k",        "-t", "door",
                                      "-c",           board.dir(), "--", "env"};
  for (const auto& e : kUtf8) respawn.push_back(e);
  for (const auto& e : env) respawn.push_back(e);
  respawn.insert(respawn.end(),
                 {"/bin/sh", "-c", script + "echo $s > \"$0.status\"; exec cat > /dev/null", base_});
  respawn.insert(respawn.end(), argv.begin(), argv.end());
  tmux(respawn);
  std::string pid = tmux_out({"display-message", "-p", "-t", "door", "#{pane_pid}"});
  keeper_ = static_cast<pid_t>(std::atoi(pid.c_str()));
  if (keeper_ <= 0) throw std::runtime_error("tmux did not start the door");
  for (auto deadline = Clock::now() + Ms(10000);;) {
    const std::string own = slurp(base_ + ".pid");
    if (!own.empty() && own.back() == '\n') {
      pid_ = static_cast<pid_t>(std::atoi(own.c_str()));
      break;
    }
    if (remaining_ms(deadline) == 0 || process_gone(keeper_))
      throw std::runtime_error("the program in the pane did not start");
    std::this_thread::sleep_for(Ms(10));
  }
}

TmuxDoor::~TmuxDoor() { shut_down(); }

void TmuxDoor::shut_down() {
  try {
    run_program({"tmux", "-S", socket_, "kill-server"}, Ms(5000));
  } catch (const std::exception&) {
    // Without a fork there is no server to end either; the door is still seen to below.
  }
  ::unlink(socket_.c_str());
  // The server hangs the pane up; a door that ignores that is killed.
  auto deadline = Clock::now() + Ms(3000);
  while (!(process_gone(pid_) && process_gone(keeper_)) && remaining_ms(deadline) > 0)
    std::this_thread::sleep_for(Ms(20));
  for (pid_t p : {pid_, keeper_})
    if (!process_gone(p)) ::kill(p, SIGKILL);
}

std::vector<std::string> TmuxDoor::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_program(argv, Ms(10000));
  if (r.status != 0) throw std::runtime_error("tmux " + args.front() + " failed");
  std::vector<std::string> lines;
  std::stringstream ss(r.out);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

std::string TmuxDoor::tmux_out(const std::vector<std::string>& args) const {
  auto lines = tmux(args);
  return lines.empty() ? std::string() : lines.front();
}

std::string TmuxDoor::pane_format(const std::string& format) const {
  return tmux_out({"display-message", "-p", "-t", "door", format});
}

std::string TmuxDoor::terminal_before() const { return slurp(base_ + ".before"); }
std::string TmuxDoor::terminal_after() const { return slurp(base_ + ".after"); }

std::vector<std::string> TmuxDoor::screen() const {
  auto rows = tmux({"capture-pane", "-p", "-N", "-t", "door"});
  rows.resize(static_cast<std::size_t>(rows_));
  for (auto& r : rows) {
    auto n = columns(r).size();
    if (n < 80) r.append(80 - n, ' ');
  }
  return rows;
}

std::string TmuxDoor::row(int r) const { return screen().at(static_cast<std::size_t>(r - 1)); }

std::vector<std::string> TmuxDoor::screen_with_colours() const {
  auto rows = tmux({"capture-pane", "-p", "-e", "-N", "-t", "door"});
  rows.resize(static_cast<std::size_t>(rows_));
  return rows;
}

std::string TmuxDoor::screen_text() const {
  std::string out;
  for (const auto& r : screen()) out += r + "\n";
  return out;
}

// A pane that passes the test may still be half drawn: tmux takes the door's output in
// pieces. So the test must hold on a pane captured while the door is blocked (all it
// wrote has left it) and again on a second capture that shows the same rows (tmux has
// taken in what was waiting). A test that needs rows still to come simply waits on.
bool TmuxDoor::wait_until(const std::function<bool(const std::vector<std::string>&)>& test,
                          Ms timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (tree_blocked(keeper_)) {
      const auto rows = screen();
      if (test(rows) && screen() == rows) return true;
    }
    if (remaining_ms(deadline) == 0) return false;
    std::this_thread::sleep_for(Ms(std::min(40, remaining_ms(deadline))));
  }
}

bool TmuxDoor::wait_for_text(std::string_view text, Ms timeout) const {
  return wait_until(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows)
          if (r.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool TmuxDoor::wait_for_no_text(std::string_view text, Ms timeout) const {
  return wait_until(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows)
          if (r.find(text) != std::string::npos) return false;
        return true;
      },
      timeout);
}

void TmuxDoor::send_keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", "door"};
  args.insert(args.end(), keys.begin(), keys.end());
  tmux(args);
}

void TmuxDoor::send_text(std::string_view text) const {
  tmux({"send-keys", "-t", "door", "-l", std::string(text)});
}

bool TmuxDoor::dead() const {
  const std::string status = slurp(base_ + ".status");
  return !status.empty() && status.back() == '\n';
}

std::optional<int> TmuxDoor::wait_exit(Ms timeout) const {
  // The shell around the program keeps the pane open; the program's status is in a file
  // (128 + the signal's number when a signal ended it).
  for (auto deadline = Clock::now() + timeout;;) {
    if (dead()) return std::atoi(slurp(base_ + ".status").c_str());
    if (remaining_ms(deadline) == 0) return std::nullopt;
    std::this_thread::sleep_for(Ms(std::min(20, remaining_ms(deadline))));
  }
}

// ---------------------------------------------------------------- helpers

namespace {

// The codes of one SGR sequence applied to the look of the cells that follow.
void apply_sgr(const std::vector<int>& codes, PaneCell& look) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 0) look = PaneCell{};
    if (c == 1) look.bold = true;
    if (c == 22) look.bold = false;
    if (c == 5) look.blink = true;
    if (c == 25) look.blink = false;
    if (c >= 30 && c <= 37) look.fg = c - 30;
    if (c >= 90 && c <= 97) look.fg = c - 90 + 8;
    if (c == 39) look.fg = -1;
    if (c >= 40 && c <= 47) look.bg = c - 40;
    if (c >= 100 && c <= 107) look.bg = c - 100 + 8;
    if (c == 49) look.bg = -1;
    if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (c == 38 ? look.fg : look.bg) = codes[i + 2];
      i += 2;
    }
  }
}

// One row: its escape sequences change the look, every other character is a cell.
std::vector<PaneCell> read_pane_row(std::string_view row, PaneCell& look) {
  std::vector<PaneCell> cells;
  for (std::size_t at = 0; at < row.size();) {
    if (row.substr(at, 2) == "\x1b[") {
      const std::size_t end = row.find_first_not_of("0123456789;", at + 2);
      if (end == std::string_view::npos) break;
      std::vector<int> codes;
      std::stringstream ss(std::string(row.substr(at + 2, end - at - 2)));
      for (std::string code; std::getline(ss, code, ';');) codes.push_back(std::atoi(code.c_str()));
      if (codes.empty()) codes.push_back(0);
      if (row[end] == 'm') apply_sgr(codes, look);
      at = end + 1;
      continue;
    }
    const std::size_t next = std::min(row.find('\x1b', at), row.size());
    for (std::string& glyph : columns(row.substr(at, next - at))) {
      PaneCell cell = look;
      cell.glyph = std::move(glyph);
      cells.push_back(std::move(cell));
    }
    at = next;
  }
  cells.resize(std::max<std::size_t>(cells.size(), 80));
  return cells;
}

}  // namespace

// tmux writes an SGR sequence before each cell whose look differs from the one before,
// across row ends too; only the codes the door's colours come out as are known here.
std::vector<std::vector<PaneCell>> pane_cells(const std::vector<std::string>& rows) {
  std::vector<std::vector<PaneCell>> screen;
  PaneCell look;
  for (const std::string& row : rows) screen.push_back(read_pane_row(row, look));
  return screen;
}

std::vector<std::string> columns(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    out.emplace_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string cells(std::string_view row, int from, int to) {
  auto cols = columns(row);
  std::string out;
  for (int c = from; c <= to && c <= static_cast<int>(cols.size()); ++c)
    out += cols[static_cast<std::size_t>(c - 1)];
  return out;
}

}  // namespace bx::e2e
