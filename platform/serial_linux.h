// The caller's line on Linux: COM1 to COM4 mapped to a serial port, a pty slave or the
// door's own standard input and output, opened raw through termios. The door watches
// carrier and clear-to-send itself, so the driver is told never to wait on modem lines,
// and the line is closed without dropping DTR so that the board keeps the caller.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/serial_mode.h"
#include "files/posix_file_system.h"
#include "ground/descriptor.h"
#include "ground/services.h"

namespace bx {

// Raw both ways at the mode's speed, parity, data and stop bits; the driver never waits
// on CTS or DCD (CLOCAL, no CRTSCTS) and closing never drops DTR (no HUPCL). A pty keeps
// only the speed and stop bits: its driver forces 8 data bits without parity.
void apply_serial_mode(termios& t, const SerialMode& m);

class LinuxSerialLine : public SerialLine {
 public:
  // on_stdio runs when the line turns out to be the door's own standard input and
  // output, before they are touched, so that the console can let go of that terminal
  // and the board's terminal modes can be saved for the ways out that skip close().
  explicit LinuxSerialLine(std::function<void()> on_stdio = {});
  ~LinuxSerialLine() override;
  LinuxSerialLine(const LinuxSerialLine&) = delete;
  LinuxSerialLine& operator=(const LinuxSerialLine&) = delete;

  using SerialLine::open;
  // Throws DoorError: 64 unknown port, 5 bad mode, 53/70/68 when the device cannot be
  // opened (from errno), 68 for a device that is not a terminal or whose CTS/DSR stays
  // down for the time the mode asks, 55 when the line is already open.
  // A handed-over descriptor that is not open, or not of the kind named (a socket, a
  // serial tty), throws 68 and is left alone. Its flags (and a tty's settings) are put
  // back and it is closed when the line closes; it is never shut down, so the board
  // keeps the connection. A tty handed over keeps the speed the board set.
  void open(const std::string& mode, const LineSource& source) override;
  // Bytes go out without waiting: what the device does not take is held back for
  // flush(). A hang-up (EIO, EPIPE, POLLHUP) or output that the caller has not taken for
  // a minute marks the carrier lost and drops the bytes instead of failing; so does a
  // line that is not open. Other errors throw 57.
  // On a line without modem lines (pty, socket, stdio) bytes are gathered until flush(),
  // or until 4 KiB wait; a line with modem lines sends each write at once.
  void write(std::string_view bytes, bool line_end) override;
  bool flush() override;
  std::size_t unsent() const override { return outbuf_.size() - outpos_; }
  std::size_t gather_limit() const override { return soft_lines_ ? 4096 : 0; }
  int output_fd() const override;
  // A real serial port: 250 ms for its carrier, 100 ms while output is held back, 50 ms
  // while the last look at its modem lines found CTS down. A line without modem lines
  // whose output has not moved: until the minute is past after which the caller is gone
  // (-1 otherwise). 0 once the line has found the caller gone and holds none of the
  // caller's keys: nothing would wake the wait for it.
  int poll_interval_ms() const override;
  // Takes what has arrived into the line's own buffer in one read, without blocking, once
  // the buffer has been served. EIO is a hang-up (carrier lost); end of file ends the
  // input: the carrier then reads as lost, but what the door writes still goes out until
  // the line fails, since a caller who has shut only the sending side of a connection
  // still reads.
  int bytes_waiting() override;
  std::uint8_t read_byte() override;
  // Bit 7 DCD, bit 6 RI, bit 5 DSR, bit 4 CTS. A device without modem lines (a pty,
  // a socket) reads as CTS, DSR and DCD until the other side hangs up or its input has
  // ended, then without DCD; bytes taken into the line's buffer come before either.
  int read_modem_status(int address) override;
  // Bit 0 DTR, bit 1 RTS; other bits are kept as written. After close() these still act
  // on the port (it is opened again for a moment); a pty keeps a register of its own.
  int read_modem_control(int address) override;
  void write_modem_control(int address, int value) override;
  // Sends what is held back and drains the output while the caller takes it (giving up
  // the drain patience, 2 s, after the last byte taken, or at once after a hang-up
  // signal), then closes the device without dropping DTR; standard input and output are
  // left open with their settings restored.
  void close() override;
  // How long close() waits for a caller who has stopped taking the last bytes.
  void set_drain_patience(std::chrono::milliseconds patience) { drain_patience_ = patience; }
  bool is_open() const override { return in_fd_ >= 0; }
  // The descriptor to poll for input; -1 when closed, once the carrier is lost or the
  // input has ended. Bytes already taken into the line's buffer do not make it readable:
  // ask bytes_waiting().
  int input_fd() const override { return is_open() && !lost_ && !input_ended_ ? in_fd_ : -1; }

  // A flag set by the hang-up signals: the close gives up on the last bytes once it is
  // set.
  void set_hangup_flag(const volatile std::sig_atomic_t* flag) { hangup_ = flag; }
  // The device of the last open ("stdio" for standard input and output).
  const std::string& device() const { return device_; }

  // The modem-line ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC): tests stand a serial port's
  // modem lines in for a pty, which has none.
  using ModemIoctl = std::function<int(int fd, unsigned long request, int* bits)>;
  void set_modem_ioctl(ModemIoctl f) { modem_ioctl_ = std::move(f); }

 private:
  struct SavedFd {
    int fd = -1;
    int flags = 0;
    bool has_termios = false;
    termios tio{};
  };

  void open_device(const SerialMode& m);
  void open_stdio(const SerialMode& m, bool keep_speed);
  void open_inherited(const SerialMode& m, const LineSource& source);
  void wait_handshake(int fd, int cts_ms, int dsr_ms, int error_number);
  void fill_buffer();
  bool soft_hangup_seen();
  void send_last_bytes();
  void drain_output();
  void restore_stdio();
  // Runs op on a descriptor with the port's modem lines: the open one, standard input,
  // or the device opened again for a moment after close. False when there is none.
  bool with_modem_fd(const std::function<void(int)>& op);

  std::function<void()> on_stdio_;
  ModemIoctl modem_ioctl_ = [](int fd, unsigned long request, int* bits) { return ::ioctl(fd, request, bits); };
  const volatile std::sig_atomic_t* hangup_ = nullptr;
  SerialMode mode_;
  std::string device_;
  bool stdio_ = false;
  bool inherited_ = false;  // a descriptor the board handed over
  bool opened_once_ = false;
  // The descriptors bytes move through: standard input and output, or both the one the
  // line holds (a device it opened, or the one the board handed over), closed with it.
  int in_fd_ = -1;
  int out_fd_ = -1;
  Descriptor held_;
  bool soft_lines_ = true;  // no modem lines: status and control are kept here
  bool lost_ = false;
  bool input_ended_ = false;  // end of file read: nothing more comes, output may still go
  int control_ = 0x03;      // DTR and RTS as last set, with the other bits written
  std::string inbuf_;
  std::size_t inpos_ = 0;
  std::string outbuf_;
  std::size_t outpos_ = 0;  // outbuf_ before this has been sent
  // How long the close waits for a caller who takes no more of the last bytes.
  std::chrono::milliseconds drain_patience_{2000};
  bool blocked_ = false;     // the device has taken nothing since blocked_since_
  bool cts_down_ = false;    // the last look at the modem lines found CTS down
  std::chrono::steady_clock::time_point blocked_since_{};
  SavedFd saved_[2];
  SavedFd saved_inherited_;
};

}  // namespace bx
