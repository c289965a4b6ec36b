#include "admin/art.h"

#include <algorithm>
#include <array>
#include <vector>

#include "terminal/files.h"

namespace bx::admin {
namespace {

// The art's text lines, each with the bytes the file holds for it (its ending included),
// so that the sysop's side can be drawn line by line as well. The lines are the door's;
// only their place in the file is looked up here.
struct Piece {
  std::string line;  // as the door reads and sends it
  std::string raw;   // as the file holds it, line end included
};

std::vector<Piece> pieces(std::string_view art) {
  std::vector<Piece> out;
  std::size_t at = 0;
  for (std::string& line : split_screen_lines(art)) {
    std::size_t end = at + line.size();
    if (end < art.size() && art[end] == '\r') {
      ++end;
      if (end < art.size() && art[end] == '\n') ++end;
    } else if (end < art.size() && art[end] == '\n') {
      ++end;
    }
    out.push_back(Piece{std::move(line), std::string(art.substr(at, end - at))});
    at = end;
  }
  return out;
}

std::string_view before_eof(std::string_view bytes) { return bytes.substr(0, bytes.find('\x1a')); }

bool blank(const Cell& c) { return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && (c.attr & 0x70) == 0; }

bool row_one_blank(const ConsoleModel& m) {
  for (int col = 1; col <= kCols; ++col)
    if (!blank(m.cell(1, col))) return false;
  return true;
}

}  // namespace

ConsoleModel local_view(std::string_view art) {
  ConsoleModel m;
  m.draw_ansi(before_eof(art));
  return m;
}

ConsoleModel caller_view(std::string_view art) {
  ConsoleModel m;
  for (const Piece& p : pieces(before_eof(art))) m.draw_ansi(p.line + '\r');
  return m;
}

bool same_cells(const ConsoleModel& a, const ConsoleModel& b) {
  for (int row = 1; row <= kRows; ++row)
    for (int col = 1; col <= kCols; ++col)
      if (!(a.cell(row, col) == b.cell(row, col))) return false;
  return true;
}

std::optional<int> first_line_drawn_wrong(std::string_view art) {
  art = before_eof(art);
  if (same_cells(local_view(art), caller_view(art))) return std::nullopt;
  ConsoleModel local, caller;
  const std::vector<Piece> all = pieces(art);
  for (std::size_t i = 0; i < all.size(); ++i) {
    local.draw_ansi(all[i].raw);
    caller.draw_ansi(all[i].line + '\r');
    if (!same_cells(local, caller)) return static_cast<int>(i + 1);
  }
  // Drawn apart the views agree (a sequence that spans a line end); the whole differs.
  return static_cast<int>(all.size());
}

std::optional<int> line_drawing_row_one(std::string_view art) {
  art = before_eof(art);
  if (row_one_blank(local_view(art))) return std::nullopt;
  ConsoleModel m;
  int last = 1;
  const std::vector<Piece> all = pieces(art);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::array<Cell, kCols> before;
    for (int col = 1; col <= kCols; ++col) before[col - 1] = m.cell(1, col);
    m.draw_ansi(all[i].raw);
    for (int col = 1; col <= kCols; ++col)
      if (!(m.cell(1, col) == before[col - 1])) last = static_cast<int>(i + 1);
  }
  return last;
}

std::string prepared_art(std::string_view file_bytes) {
  const std::size_t eof = std::min(file_bytes.find('\x1a'), file_bytes.size());
  std::string out;
  out.reserve(file_bytes.size());
  for (std::size_t i = 0; i < eof; ++i) {
    if (file_bytes[i] == '\r' && i + 1 < eof && file_bytes[i + 1] == '\n') {
      out += "\n\r";
      ++i;
    } else {
      out += file_bytes[i];
    }
  }
  out += file_bytes.substr(eof);
  return out;
}

}  // namespace bx::admin
