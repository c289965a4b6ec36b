// The board check: every file the door reads, read as the door reads it, and what only a
// sysop learns the hard way about art (lines that draw over each other on the caller's
// terminal, art on row 1).
#pragma once

#include <string>
#include <vector>

namespace bx {
class FileSystem;
}

namespace bx::admin {

struct Problem {
  std::string file;  // as the door names it, relative to the board directory
  int line = 1;      // the text line it concerns (1 for the file as a whole)
  std::string message;
  // Worth knowing but not wrong: a note leaves the exit status alone.
  bool note = false;
};

struct CheckReport {
  std::vector<Problem> problems;
  int screens = 0;   // the catalogue's screen files read whole
  int openings = 0;  // the opening screens and the menu's (plx1.dat to plx3.dat) read whole
  std::size_t voters = 0;
};

// Checks the board's files, and the node configuration files the board starts the door
// with (paths as the door takes them, from the board directory).
CheckReport check_board(FileSystem& fs, const std::vector<std::string>& node_files = {});

// "FILE:LINE: message" ("FILE:LINE: note: message" for a note), the file's name after prefix (the board directory as the sysop
// gave it, with its slash, or nothing).
std::string problem_line(const Problem& p, const std::string& prefix);

}  // namespace bx::admin
