// A new board for the sysop to edit: the demo board's screens and opening screens, a
// plx.cfg with the board's own name, a zero tally, an empty registry and an example
// node configuration; with the telnet files, also what serves it on the door's standard
// input and output to telnet callers (as the systemd units and the demo script do).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_system.h"

namespace bx::admin {

struct NewBoard {
  std::string name;     // the board's name, CP437
  bool telnet = false;  // plx.dev and the configurations and drop files of the telnet service
};

// The board's files, name and bytes, plx.cfg last.
std::vector<std::pair<std::string, std::string>> new_board_files(const NewBoard& board);

// The board name a sysop typed (UTF-8 or plain ASCII) as CP437; nothing, with the reason
// in why, for a name that is empty, too long for the opening screen, or holds a control
// character or one CP437 has no byte for.
std::optional<std::string> board_name(std::string_view typed, std::string& why);

// The board name plx.cfg of the demo board gives.
std::string demo_board_name();

enum class Made { kBoard, kAlreadyThere };

// Makes the board in dir (created when missing, its parent must exist), under the
// board's vote lock so that two at once make it once. A folder that already holds a
// file of the board is left untouched: kAlreadyThere when if_present_ok and plx.cfg is
// there, else std::runtime_error naming the file. Throws DoorError when a write fails.
Made make_board(const std::string& dir, const NewBoard& board, bool if_present_ok);
// The same in the folder fs stands for (dir names it in messages), every file made
// through fs; pass waits for another holder of the lock.
Made make_board_files(FileSystem& fs, const std::string& dir, const NewBoard& board, bool if_present_ok,
                      const LockWaitPass& pass);

}  // namespace bx::admin
