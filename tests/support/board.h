// A scratch board for the built door: the demo board copied into a fresh directory, with
// the drop files a board writes.
#pragma once

#include <string>
#include <string_view>

namespace bx::e2e {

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

}  // namespace bx::e2e
