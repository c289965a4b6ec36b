// The devices the door talks to: the sysop's console and keyboard, the caller's
// serial line, the shell, the clock and the wait between passes of a loop.
// platform/ (the line) and console/ (the rest) implement them for Linux; tests/support/
// has fakes. Every failure of a device operation is thrown as DoorError
// (ground/errors.h), never returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// PC shift-state bits that a key trap can name.
inline constexpr std::uint8_t kShiftAlt = 8;
inline constexpr std::uint8_t kShiftNumLock = 32;
inline constexpr std::uint8_t kShiftExtended = 128;

// PC scan codes the door cares about.
namespace scan {
inline constexpr std::uint8_t kD = 32;
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
inline constexpr std::uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

// One key from the sysop's keyboard as the PC delivered it.
struct Key {
  std::string code;        // one character byte, or byte 0 followed by the scan code
  std::uint8_t shift = 0;  // shift-state byte (kShift* bits) when the key arrived
  int fkey = 0;            // 1..10 for F1..F10, else 0

  std::uint8_t scan_code() const {
    return code.size() == 2 && code[0] == '\0' ? static_cast<std::uint8_t>(code[1]) : 0;
  }
  bool operator==(const Key&) const = default;
};

// The sysop's 25x80 text console and keyboard. Rows and columns count from 1.
// Writes never fail; out-of-range positions are clamped by the implementation.
class Console {
 public:
  virtual ~Console() = default;
  // Prints at the cursor in the current colours; 7, 9, 10, 11, 12, 13 and 28-31 act.
  virtual void write(std::string_view bytes, bool line_end) = 0;
  virtual void move_cursor(int row, int col) = 0;
  virtual void move_cursor(int row, int col, bool visible) = 0;
  virtual void show_cursor(bool visible) = 0;
  virtual int cursor_row() const = 0;
  virtual int cursor_col() const = 0;
  // Foreground 0-15; only the low three bits of the background count.
  virtual void set_colour(int fg, int bg) = 0;
  // Clears the view region and homes the cursor to its top-left cell.
  virtual void clear() = 0;
  // Scrolling and clearing stay inside top..bottom; the cursor goes to (top, 1).
  virtual void set_view(int top, int bottom) = 0;
  // Spaces up to column n; a line end first when the cursor is already past n.
  virtual void tab_to(int col) = 0;
  // Draws the bytes of an ANSI screen file the way the caller's terminal does; with
  // ice_colours (the file's SAUCE record asks for it) the blink bit of its colours
  // selects a bright background instead.
  virtual void draw_ansi(std::string_view bytes, bool ice_colours) = 0;
  // Returns at once: a key with soft strings applied, or nothing.
  virtual std::optional<Key> read_key() = 0;
  // Reading function key fkey yields text instead of the key.
  virtual void set_soft_key(int fkey, std::string text) = 0;
  // Descriptor that becomes readable when a key may have arrived; -1 when none can.
  virtual int input_fd() const = 0;
  // Brings the sysop's real screen up to date with the model (no-op when headless).
  virtual void present() = 0;
  // Hands the real terminal back in its normal mode (for the shell) and takes it again.
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // Whether a sysop can see this console and type on it (the terminal is taken on the
  // first call when it has not been yet); false when it runs headless.
  virtual bool has_sysop() = 0;
};

// Where the caller's line comes from. A port is found by its name (plx.dev says which
// device is COMn); the other kinds are what a board hands over instead: the door's own
// standard input and output, or a descriptor the door inherited.
struct LineSource {
  enum class Kind {
    kPort,       // the device of the mode string's port
    kStdio,      // standard input and output
    kSocket,     // an inherited socket descriptor: bytes pass as they are
    kSerialTty,  // an inherited descriptor of a serial tty, kept at the board's speed
  };
  Kind kind = Kind::kPort;
  int fd = -1;  // the descriptor of kSocket and kSerialTty
  // What plx.dev's line for the port says (start-up reads it): the device of kPort,
  // "stdio" for the door's own standard input and output, and the filters the caller's
  // line wants (every line carries plain bytes unless it says telnet).
  std::string device = "stdio";
  bool telnet = false;
  bool utf8 = false;

  bool operator==(const LineSource&) const = default;
};

// The caller's line. Every failure throws DoorError (57 for a device error).
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Mode string "COMn:speed[,parity,data,stop,CS,DS,CD]"; raises DTR and RTS. A source
  // other than a port gives the line its descriptors; the mode still sets its format.
  virtual void open(const std::string& mode, const LineSource& source) = 0;
  void open(const std::string& mode) { open(mode, LineSource{}); }
  // Bytes go out unchanged; a line end is the single byte 13. The line never waits for
  // room here: what the device does not take at once is held until flush().
  virtual void write(std::string_view bytes, bool line_end) = 0;
  // Sends what the device takes now, never waiting; true when nothing is left held back.
  // The waits of the door call it (dialogue/checkpoint.h), waiting for room in full passes.
  virtual bool flush() { return true; }
  // Bytes written but not sent yet.
  virtual std::size_t unsent() const { return 0; }
  // How many bytes the line gathers before it sends them; 0 when every write goes out at
  // once (a line with modem lines, whose clear-to-send wait comes before each write).
  virtual std::size_t gather_limit() const { return 0; }
  // Descriptor that becomes writable when held-back bytes may go on; -1 when none wait.
  virtual int output_fd() const { return -1; }
  // How long a wait may sleep at most for this line's sake: a real serial port neither
  // wakes a wait when DCD drops nor, early enough, when its output has room, and a caller
  // who stops taking output is given up after a while. -1 for no limit.
  virtual int poll_interval_ms() const { return -1; }
  // How many received bytes wait (0 when none).
  virtual int bytes_waiting() = 0;
  // The next received byte; only called when one waits.
  virtual std::uint8_t read_byte() = 0;
  // Modem status register: bit 7 DCD, bit 4 CTS.
  virtual int read_modem_status(int address) = 0;
  // Modem control register: bit 0 DTR.
  virtual int read_modem_control(int address) = 0;
  virtual void write_modem_control(int address, int value) = 0;
  // Ends the channel; DTR is raised again by the exits afterwards.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Descriptor that becomes readable when a byte may have arrived; -1 when none.
  virtual int input_fd() const = 0;
};

// The system's command interpreter.
class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the command line, or an interactive shell when it is empty; returns when it ends.
  virtual void run(const std::string& command) = 0;
};

// One reading of the local time of day and the date.
struct ClockReading {
  int year = 1994, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockReading now() = 0;
};

// What one wait watches; descriptors of -1 are left out.
struct WaitFor {
  int keyboard_fd = -1;  // readable: a key may have arrived
  int line_fd = -1;      // readable: a caller byte may have arrived
  int room_fd = -1;      // writable: held-back output may go on
  int timeout_ms = -1;   // the wait ends after this long at most; -1 for no limit
  int event_fd = -1;     // readable: what the loop waits for has happened (a lock let go)
};

// The one way any loop of the door waits: blocks until a descriptor is ready, a signal
// comes or the time-out passes.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void wait(const WaitFor& what) = 0;
};

// The devices of one session; owned by main (or a test), referenced by the session.
struct Devices {
  Console& console;
  SerialLine& line;
  Shell& shell;
  Clock& clock;
  Waiter& waiter;
};

}  // namespace bx
