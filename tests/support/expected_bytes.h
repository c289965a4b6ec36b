// The bytes the caller receives from the booth, built in one place for the whole-session
// tests (on fake devices) and the end-to-end tests (the built door on a scratch board).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/board.h"
#include "support/process.h"

namespace bx::e2e {

// What the caller receives from the booth, built from the board's own files. Colour k
// is ESC and the colour table's sequence; a placed line is a position, a line end, the
// coloured text and a line end; a screen is the status-line redraw's yellow blank row,
// then each line of the file followed by byte 13 alone.
std::string colour(int k);
std::string placed(std::string_view literal, int k, std::string_view text);
std::string status_line_bytes();
std::string screen_bytes(const Board& board, const std::string& file);
// The bytes of a screen file as the door sends its lines (without the status line).
std::string screen_file_bytes(std::string_view file);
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
// Row k of the menu: its number, the description and the tally field.
std::string menu_row(int k, const std::string& description, const std::string& field);
// The menu top after its background: the header, the ten rows (descriptions of 40
// characters, tally fields of 4), prompt and hint, the answer field.
std::string menu_top(const std::string& background, const std::vector<std::string>& descriptions,
                     const std::vector<std::string>& tally);
// The menu top of the board: plx2.dat, then the rest from the board's catalogue.
std::string menu_bytes(const Board& board, const std::vector<std::string>& tally);

// True when text has the pattern's length and its bytes, '#' standing for any digit.
bool matches(std::string_view text, std::string_view pattern);

// "" when the bytes are equal; otherwise where they part, with some context, readable.
std::string first_difference(std::string_view got, std::string_view want);

}  // namespace bx::e2e
