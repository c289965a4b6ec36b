// Runs the built door as a board would: in a scratch copy of the demo board, with the
// caller on a pty master that the test plays, and the sysop's console either in a
// private tmux server (screen read back with capture-pane, keys sent with send-keys),
// on the caller's own pty ("stdio"), or headless. Every wait has a deadline and every
// process is killed when the test is done with it, so a faulty door never hangs a test.
// No GoogleTest here: the benchmarks use the same harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/board.h"
#include "support/caller.h"
#include "support/expected_bytes.h"
#include "support/process.h"

namespace bx::e2e {

// How a door is started besides: under other programs (the argv of strace, say, with the
// door's own argv after it), by another program in its place (a board's start script,
// which starts the door itself; the arguments then go to it) and with a file-size limit
// in bytes (-1: none).
struct DoorLaunch {
  std::vector<std::string> wrapper;
  long long file_size_limit = -1;
  std::string program{};  // empty: the door
};

// A door process started by the harness itself, headless or on the caller's pty.
class ChildDoor {
 public:
  enum class Console {
    kHeadless,  // stdin /dev/null, stdout and stderr to a file beside the board
    kStdio,     // the caller's pty slave is the door's controlling terminal and stdio
                // (a kTcp caller with kHeadless: the door inherits the connection at the
                // caller's slave_fd(), as a DOOR32.SYS socket door does)
    kSocket,    // a connection is stdin and stdout, as inetd starts a program
  };
  using Launch = DoorLaunch;
  ChildDoor(const Board& board, const std::vector<std::string>& args, Console console,
            Caller* caller = nullptr, const std::vector<std::string>& env = {}, const Launch& launch = {});
  // The door started for one connection the way inetd does (kSocket); stderr goes to
  // the output file. The test keeps its own descriptor of the connection.
  ChildDoor(const Board& board, const std::vector<std::string>& args, int socket_fd,
            const std::vector<std::string>& env = {});
  ~ChildDoor();
  ChildDoor(const ChildDoor&) = delete;
  ChildDoor& operator=(const ChildDoor&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (128 + signal when killed), or nothing when it is still running at
  // the deadline.
  std::optional<int> wait_exit(Ms timeout);
  void kill_now();
  // What a headless door wrote to its stdout and stderr.
  std::string output() const;

 private:
  void spawn(const Board& board, const std::vector<std::string>& args, Console console,
             int line_fd, const std::vector<std::string>& env, bool inherit_line, const Launch& launch = {});
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string out_path_;
};

// The door on the sysop's console in a private tmux server: an 80x25 pane, no status
// bar, and the door under a shell that keeps the pane open after it ends, so that its
// last screen (all of it) and its exit status can be read.
class TmuxDoor {
 public:
  // With record_terminal the shell also saves the pane's terminal settings (stty -a)
  // just before and just after the door, so the terminal's modes can be read after it.
  TmuxDoor(const Board& board, const std::vector<std::string>& args,
           const std::vector<std::string>& env = {}, bool record_terminal = false);
  // Another program in a pane of its own (a caller's telnet client), 80 columns wide.
  struct Program {
    std::vector<std::string> argv;
    int rows = 25;
  };
  TmuxDoor(const Board& board, const Program& program, const std::vector<std::string>& env = {});
  ~TmuxDoor();  // kills the private server and, if it outlives that, the door
  TmuxDoor(const TmuxDoor&) = delete;
  TmuxDoor& operator=(const TmuxDoor&) = delete;

  pid_t pid() const { return pid_; }  // the door's (or the program's), not the shell's

  // The rows of the pane (25 for the door) as text (CP437 glyphs appear as their Unicode characters),
  // trailing blanks kept; rows are numbered from 1 in row().
  std::vector<std::string> screen() const;
  std::string row(int r) const;
  // The rows with tmux's colour sequences in them (capture-pane -e): ESC [30-37m and
  // [90-97m for the foregrounds, [40-47m for the backgrounds, before the cells they paint.
  std::vector<std::string> screen_with_colours() const;
  // Waits until the rows satisfy the test; false at the deadline.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& test,
                  Ms timeout) const;
  // Waits until some row contains text; false at the deadline.
  bool wait_for_text(std::string_view text, Ms timeout) const;
  // Waits until no row contains text any more; false at the deadline.
  bool wait_for_no_text(std::string_view text, Ms timeout) const;
  std::string screen_text() const;  // rows joined with '\n', for failure messages

  // Keys as tmux names them (F7, Up, Enter, M-d, Escape, ...) or literal text.
  void send_keys(const std::vector<std::string>& keys) const;
  void send_text(std::string_view text) const;

  bool dead() const;
  std::optional<int> wait_exit(Ms timeout) const;
  // A tmux format of the pane, e.g. #{cursor_flag} or #{keypad_cursor_flag}.
  std::string pane_format(const std::string& format) const;
  // The terminal settings before and after the door (record_terminal only).
  std::string terminal_before() const;
  std::string terminal_after() const;

 private:
  void start(const Board& board, const std::vector<std::string>& argv,
             const std::vector<std::string>& env, bool record_terminal);
  void shut_down();
  std::vector<std::string> tmux(const std::vector<std::string>& args) const;
  std::string tmux_out(const std::vector<std::string>& args) const;

  std::string socket_;
  std::string base_;  // the shell's files: .pid, .status, and .before/.after with record_terminal
  int rows_ = 25;
  pid_t pid_ = -1;
  pid_t keeper_ = -1;  // the shell in the pane
};

// One cell of the rows read with screen_with_colours(): its character and how tmux holds
// it. Colours are ANSI numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,
// 6 cyan, 7 white), 8-15 their bright forms, -1 the terminal's default. tmux's colours
// run on from one row to the next; the blanks it leaves off a row's end come back as
// cells in the default colours, so every row has 80.
struct PaneCell {
  std::string glyph = " ";
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
};
std::vector<std::vector<PaneCell>> pane_cells(const std::vector<std::string>& rows_with_colours);

// The columns of a row of UTF-8 text: one entry per character.
std::vector<std::string> columns(std::string_view utf8_row);
// Columns from..to (counted from 1) of a UTF-8 row, joined.
std::string cells(std::string_view utf8_row, int from, int to);

}  // namespace bx::e2e
