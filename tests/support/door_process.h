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

namespace bx::e2e {

using Ms = std::chrono::milliseconds;

// Where the build put the door and the demo board.
std::string door_binary();
std::string demo_dir();

// Runs a program to its end (killed at the deadline); its stdout and exit status.
struct RunResult {
  int status = -1;  // exit status, 128 + signal when killed, -1 on a time-out
  std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, Ms timeout);

// The bytes of ESC + text, for readable expected sequences.
inline std::string esc(std::string_view text) { return "\x1b" + std::string(text); }

// Bytes as a readable C-style literal, for failure messages.
std::string printable(std::string_view bytes);

// DOOR.SYS in the second layout: port line, speed code, data bits, user name on line
// 10, minutes on line 19, the ANSI flag on line 39; the other lines hold plausible
// values a board writes.
struct DoorSys {
  std::string port = "COM1:";
  std::string speed_code = "3";
  std::string data_bits = "8";
  std::string user = "Ada Lovelace";
  std::string minutes = "60";
  std::string ansi = "Y";
  std::string graphics = "GR";  // line 20: GR for ANSI, NG for none
  int line_count = 52;          // 52, or 31 for the short form (no line 39)
  std::string eol = "\r\n";     // "\n" for boards that write LF-only files
};

// DOOR32.SYS: comm type, handle, speed, board, record, real name, alias, security,
// minutes, emulation, node.
struct Door32Sys {
  std::string comm_type = "2";
  std::string handle = "0";
  std::string baud = "38400";
  std::string real_name = "Ada Lovelace";
  std::string alias = "ada";
  std::string minutes = "60";
  std::string emulation = "1";
  std::string eol = "\r\n";
};

inline constexpr const char* kNodeBbs = "Night Owl BBS";
inline constexpr const char* kNodeConfig = "node.cfg";

// A scratch board: the demo board copied into a fresh temporary directory, the door's
// working directory. Files beside the board (the door's own output when headless) lie
// in the parent directory, so they never mix with the board's files.
class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string beside(const std::string& name) const { return root_ + "/" + name; }
  void write(const std::string& name, std::string_view bytes) const;
  std::string read(const std::string& name) const;  // "" when missing
  bool exists(const std::string& name) const;

  // plx.cfg's first line: the board's name as the demo configures it.
  std::string bbs_name() const;

  // A configuration file for a remote call (five lines and the highest screen number).
  void write_config(const std::string& name, const std::string& bbs, const std::string& drop_path,
                    const std::string& speed = "NO", int highest = 10,
                    const std::string& eol = "\r\n") const;

  void write_door_sys(const DoorSys& d, const std::string& name = "DOOR.SYS") const;
  void write_door32(const Door32Sys& d, const std::string& name = "door32.sys") const;

  // plx.dev naming the device of COM1 (a pty slave path or the word stdio).
  void write_com1(const std::string& device) const;

  // A remote call on COM1: node.cfg (board name kNodeBbs, drop file DOOR.SYS, the
  // caller's speed, highest screen 10), the drop file and plx.dev. The door's argument
  // is then "node.cfg".
  void setup_remote(const std::string& device, const DoorSys& d = {}) const;

 private:
  std::string root_;
  std::string dir_;
};

// A loopback TCP port chosen by the kernel, for a client to connect to.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }
  // The next connection's descriptor (close-on-exec); -1 at the deadline.
  int accept_one(Ms timeout);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The caller: the master side of a pty whose slave the door opens as its serial line
// (or gets as its stdin/stdout), or one end of a loopback TCP connection whose other end
// the door is given ("slave" then names the door's end). Reads keep everything received
// in a transcript.
class Caller {
 public:
  enum class Line {
    kPty,          // a pty set raw, as a modem emulator leaves it
    kLineModePty,  // a pty as the kernel makes it: line mode, echo, CR and LF translation
    kTcp,          // a TCP connection on the loopback interface
  };
  explicit Caller(Line line = Line::kPty);
  ~Caller();
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int slave_fd() const { return slave_; }
  bool socket() const { return line_ == Line::kTcp; }
  // The pty's local modes (c_lflag) as they stand, read through the master.
  unsigned local_modes() const;

  void send(std::string_view bytes);

  // Reads until the bytes received since the last read contain needle or the deadline
  // passes (or the door closes the line); returns them up to the end of the needle and
  // keeps the rest for the next read. On a time-out everything that came is returned.
  std::string read_until(std::string_view needle, Ms timeout);
  // Exactly n bytes (fewer at the deadline or when the door closes the line), counting
  // what was kept from before. Kept out of the transcript, so a benchmark can take
  // megabytes at a time without the search of read_until.
  std::string read_exactly(std::size_t n, Ms timeout);
  // Reads until the door has closed the line, or until the deadline.
  std::string read_to_end(Ms timeout);

  // The caller's modem hangs up: the master is closed.
  void hang_up();
  // A TCP caller's connection is reset (closed with an RST, not a FIN).
  void reset_connection();
  // The harness keeps a slave descriptor open until the door has its own, so that the
  // line is never without an opener; the door's first byte (or this call) closes it.
  void release_slave();

  bool door_closed_line() const { return eof_; }
  const std::string& transcript() const { return transcript_; }

 private:
  Line line_;
  // Waits for bytes until the deadline; false when none came (time-out or end).
  bool fill(std::chrono::steady_clock::time_point deadline, bool record = true);

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string pending_;
  std::string transcript_;
  bool eof_ = false;
};

// How a door is started besides: under other programs (the argv of strace, say, with the
// door's own argv after it) and with a file-size limit in bytes (-1: none).
struct DoorLaunch {
  std::vector<std::string> wrapper;
  long long file_size_limit = -1;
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
// bar, and the pane kept after the door ends so that its last screen and its exit
// status can be read.
class TmuxDoor {
 public:
  // With record_terminal the door runs under a shell that saves the pane's terminal
  // settings (stty -a) just before and just after it and then keeps the pane open, so
  // the terminal's modes can be read after the door; pid() is then that shell's.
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

  pid_t pid() const { return pid_; }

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
  std::string stty_base_;
  int rows_ = 25;
  pid_t pid_ = -1;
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

// What the caller receives from the booth, built from the board's own files. Colour k
// is ESC and the colour table's sequence; a placed line is a position, a line end, the
// coloured text and a line end; a screen is the status-line redraw's yellow blank row,
// then each line of the file followed by byte 13 alone.
std::string colour(int k);
std::string placed(std::string_view literal, int k, std::string_view text);
std::string status_line_bytes();
std::string screen_bytes(const Board& board, const std::string& file);
std::string continue_prompt_bytes();
inline std::string answer_field() { return esc("[19;46H"); }
std::string blank_answer_field();
// From "V" to the registry check: the prompt rows cleared, then the checking message.
std::string vote_check();
// The vote's question, up to its answer field.
std::string vote_question();
// A message of the vote on row 19, the continue prompt under it.
std::string vote_told(const std::string& message);
std::string door_exit_bytes(bool ansi);
// What the door sends first on a telnet line: DO BINARY, WILL BINARY, WILL ECHO, WILL
// SUPPRESS-GO-AHEAD.
inline std::string telnet_opening() { return std::string("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x01\xFF\xFB\x03", 12); }

// The two opening screens of a remote call (the second names the node's board), and
// the last screen when the caller quits.
std::string opening_first_screen(const Board& board);
std::string opening_second_screen(const Board& board, const std::string& bbs = kNodeBbs);
std::string quit_bytes(const Board& board);

// The board's catalogue: the ten file names, descriptions (40 characters) and tally
// fields (4 characters) as the menu shows them.
struct Catalogue {
  std::vector<std::string> files, descriptions, tally;
};
Catalogue read_catalogue(const Board& board);
// The count a tally line holds, and the tally field of a count, as the door stores it.
int tally_count(const std::string& field);
std::string tally_field(int count);
// The menu top: plx2.dat, the header, the ten rows, prompt and hint, the answer field.
std::string menu_bytes(const Board& board, const std::vector<std::string>& tally);

// True when text has the pattern's length and its bytes, '#' standing for any digit.
bool matches(std::string_view text, std::string_view pattern);

// "" when the bytes are equal; otherwise where they part, with some context, readable.
std::string first_difference(std::string_view got, std::string_view want);

// Numbers from /proc/<pid>: CPU time used (user + system, seconds) and peak memory.
double cpu_seconds(pid_t pid);          // utime + stime, in clock ticks' resolution
double cpu_seconds_precise(pid_t pid);  // the scheduler's run time of every thread, in ns
long peak_memory_kib(pid_t pid);        // VmHWM, -1 when unknown

}  // namespace bx::e2e
