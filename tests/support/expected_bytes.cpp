/*
 * Builds the byte strings a caller should receive, from literals and the board's files, and
 * compares text with them. Small pieces such as colour(), placed() and answer_field() are joined
 * into vote lines and menus, and those that take a Board add screen files to make whole screens.
 * Nothing is kept between calls, so the order of calls is free. The results are compared byte for
 * byte, so even redundant blanks and repeated sequences belong to them.
 */
#include "support/expected_bytes.h"

#include "files/text_files.h"
#include "ground/text.h"
#include "support/process_util.h"

namespace bx::e2e {

using namespace util;

// ---------------------------------------------------------------- expected bytes

std::string colour(int k) {
  // k indexes the table unchecked, so it must be 0 to 15.
  static const char* const kTable[16] = {"",          "[0;34;40m", "[0;32;40m", "[0;36;40m",
                                         "[0;31;40m", "[0;35;40m", "[0;33;40m", "[0;37;40m",
                                         "[1;30;40m", "[1;34;40m", "[1;32;40m", "[1;36;40m",
                                         "[1;31;40m", "[1;35;40m", "[1;33;40m", "[1;37;40m"};
  return esc(kTable[k]);
}

// The line end after the position moves the cursor on before the text is written: with "[18;05H"
// the text starts at column 1 of row 19, not at row 18, column 5.
std::string placed(std::string_view literal, int k, std::string_view text) {
  return esc(literal) + "\r\n" + colour(k) + std::string(text) + "\r\n";
}

std::string status_line_bytes() { return colour(14) + std::string(79, ' ') + "\r\n"; }

// A screen file as the caller receives it, worked out byte by byte here rather than with
// the door's splitter, so that a fault in that splitter shows in the end-to-end tests:
// the data stops at byte 26; a CR ends a line unless the byte before it in the line is a
// lone LF, and an LF right after an ending CR goes with it; every line the door sends,
// the last one too, ends in CR alone.
std::string screen_file_bytes(std::string_view file) {
  file = file.substr(0, file.find('\x1a'));
  std::string out;
  bool in_line = false;  // a byte of the current line has been sent
  for (std::size_t i = 0; i < file.size(); ++i) {
    // in_line also guards file[i - 1], and it tells an LF sent as data from one swallowed with its
    // CR. In "\r\n\r\n" the second CR follows a swallowed LF, so it still ends an empty line and
    // the result is "\r\r". In "A\n\rB" the LF was sent, so the CR is data and the result is
    // "A\n\rB\r".
    if (file[i] == '\r' && !(in_line && file[i - 1] == '\n')) {
      out += '\r';
      in_line = false;
      if (i + 1 < file.size() && file[i + 1] == '\n') ++i;
    } else {
      out += file[i];
      in_line = true;
    }
  }
  // A file that ends in a line end gets no second CR, and an empty one yields nothing.
  if (in_line) out += '\r';
  return out;
}

std::string screen_bytes(const Board& board, const std::string& file) {
  return status_line_bytes() + screen_file_bytes(board.read(file));
}

std::string continue_prompt_bytes() {
  return colour(15) + "Press [" + colour(1) + "ENTER" + colour(15) + "] to continue...";
}

std::string blank_answer_field() { return answer_field() + "        \r\n"; }

std::string vote_check() {
  return placed("[18;05H", 14, std::string(45, ' ')) + placed("[19;05H", 12, std::string(36, ' ')) +
         placed("[18;05H", 14, "  Checking VOTER REGISTRATION -----------    ") +
         placed("[19;05H", 12, std::string(45, ' '));
}

std::string vote_question() {
  return placed("[18;05H", 14, "  Which screen was your favorite --------    ") + answer_field();
}

std::string vote_told(const std::string& message) {
  // The line end after "[19;05H" puts the prompt on row 20, just below the message.
  return placed("[18;05H", 14, message) + esc("[19;05H") + "\r\n" + continue_prompt_bytes();
}

std::string door_exit_bytes(bool ansi) {
  auto c = [&](int k) { return ansi ? colour(k) : std::string(); };
  return "\r\n" + c(15) + "\xAE " + c(9) + "Closing the DOOR and returning you to BBS..." + c(15) +
         " \xAF\r\n";
}

std::string opening_first_screen(const Board& board) {
  // The status line comes twice in a row here, since screen_bytes() starts with one of its own.
  return "\x0c\r\n" + status_line_bytes() + screen_bytes(board, "plx1.dat") + esc("[23;01H") +
         continue_prompt_bytes();
}

std::string opening_second_screen(const Board& board, const std::string& bbs) {
  // The board's name follows its position directly, without the line end of placed(), so it stands
  // on row 7 from column 25.
  return "\r\n" + screen_bytes(board, "plx3.dat") + esc("[07;25H") + colour(14) + bbs + "\r\n" +
         esc("[23;01H") + continue_prompt_bytes();
}

std::string quit_bytes(const Board& board) {
  return "\x0c\r\n" + status_line_bytes() + screen_bytes(board, "plx1.dat") + esc("[23;01H") +
         door_exit_bytes(true);
}

Catalogue read_catalogue(const Board& board) {
  auto lst = bx::split_text_lines(board.read("plx.lst"));
  auto vot = bx::split_text_lines(board.read("plx.vot"));
  if (lst.size() < 20 || vot.size() < 10)
    throw std::runtime_error("the board's catalogue is short");
  Catalogue c;
  for (std::size_t k = 0; k < 10; ++k) {
    c.files.push_back(lst[k]);
    c.descriptions.push_back(bx::fit(lst[10 + k], 40));
    c.tally.push_back(bx::fit(vot[k], 4));
  }
  return c;
}

int tally_count(const std::string& field) { return static_cast<int>(bx::numeric_value(field)); }
std::string tally_field(int count) { return bx::fit(std::to_string(count), 4); }

std::string menu_row(int k, const std::string& description, const std::string& field) {
  // One blank less for 10 keeps the ".]" of all ten rows in the same column.
  return (k < 10 ? "      " : "     ") + std::to_string(k) + ".] " + description + "     " + field;
}

std::string menu_top(const std::string& background, const std::vector<std::string>& descriptions,
                     const std::vector<std::string>& tally) {
  std::string out = background;
  out += placed("[5;05H", 11, "            ANSI Screen Description                  VOTES");
  // Both vectors need at least ten entries. Row k shows on screen row k + 6, as placed() goes one
  // down: k = 1 is sent with "[6;05H" and appears on row 7.
  for (int k = 1; k <= 10; ++k) {
    auto i = static_cast<std::size_t>(k - 1);
    out += placed("[" + std::to_string(k + 5) + ";05H", 15, menu_row(k, descriptions[i], tally[i]));
  }
  out += placed("[18;05H", 14, "  Enter your selection <<R/Q/V/1-10>> -->> ");
  out += placed("[19;05H", 12, "  Redraw/Quit/Vote/View 1 to 10");
  return out + answer_field();
}

std::string menu_bytes(const Board& board, const std::vector<std::string>& tally) {
  // The tally comes from the argument, not from plx.vot, though read_catalogue() still throws if
  // that file is short.
  return menu_top(screen_bytes(board, "plx2.dat"), read_catalogue(board).descriptions, tally);
}

bool matches(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // A '#' in the text itself does not match a '#' in the pattern, as only digits do.
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

std::string first_difference(std::string_view got, std::string_view want) {
  if (got == want) return {};
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // Up to 40 bytes before the difference and 80 from it on are shown: i = 100 gives bytes 60 to
  // 179. When one string is the start of the other, i is the shorter one's length.
  std::size_t from = i < 40 ? 0 : i - 40;
  auto part = [&](std::string_view s) {
    return printable(s.substr(std::min(from, s.size()), i - from + 80));
  };
  return "bytes part at offset " + std::to_string(i) + " (got " + std::to_string(got.size()) +
         " bytes, want " + std::to_string(want.size()) + ")\n  got:  ..." + part(got) +
         "\n  want: ..." + part(want);
}

}  // namespace bx::e2e
