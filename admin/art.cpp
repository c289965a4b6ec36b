#include "admin/art.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codec/ansi_renderer.h"
#include "codec/sauce.h"
#include "files/text_files.h"

namespace bx::admin {
namespace {

constexpr std::size_t kSauceCommentsAt = 104;  // the number of comment lines, in the record
constexpr std::size_t kCommentLine = 64;
constexpr std::string_view kCommentMark = "COMNT";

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

std::string_view art_of(std::string_view file) { return file.substr(0, file.find('\x1a')); }

bool sauce_ice(std::string_view file) {
  const std::size_t eof = file.find('\x1a');
  if (eof == std::string_view::npos) return false;
  const auto sauce = read_sauce(file.substr(eof + 1));
  return sauce && sauce->ice_colours();
}

// Where a SAUCE record (with its comment block) begins in a file that has no byte 26.
std::optional<std::size_t> unmarked_sauce_at(std::string_view file) {
  if (file.find('\x1a') != std::string_view::npos || !read_sauce(file)) return std::nullopt;
  const std::size_t record = file.size() - kSauceRecordBytes;
  const std::size_t comments = static_cast<std::uint8_t>(file[record + kSauceCommentsAt]);
  const std::size_t block = kCommentMark.size() + comments * kCommentLine;
  if (comments > 0 && record >= block && file.substr(record - block, kCommentMark.size()) == kCommentMark)
    return record - block;
  return record;
}

// The file line (from 1) that the byte at offset belongs to: each CR LF, CR or LF
// before it ends one.
int file_line_at(std::string_view art, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < art.size(); ++i) {
    if (art[i] == '\n' || (art[i] == '\r' && !(i + 1 < art.size() && art[i + 1] == '\n'))) ++line;
  }
  return line;
}

// An LF that neither ends a CR LF nor starts an LF CR: the line after it goes on from
// the column where the last one ended.
bool lone_lf(std::string_view art, std::size_t i) {
  return art[i] == '\n' && !(i > 0 && art[i - 1] == '\r') && !(i + 1 < art.size() && art[i + 1] == '\r');
}

// Two cells that show the same: the mode a cell was drawn in matters only where its
// bit 7 is set.
bool looks_alike(const Cell& a, const Cell& b) {
  return a.ch == b.ch && (a.attr & 0x0F) == (b.attr & 0x0F) && a.background() == b.background() &&
         a.blinks() == b.blinks();
}

bool blank(const Cell& c) { return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && (c.attr & 0x70) == 0; }

bool row_one_blank(const ConsoleModel& m) {
  for (int col = 1; col <= kCols; ++col)
    if (!blank(m.cell(1, col))) return false;
  return true;
}

// The art's line ends as the caller needs them (see prepared_art). An LF CR is already
// one, as a prepared copy holds them, so a copy prepared again stays as it is.
std::string line_ends_for_caller(std::string_view art) {
  std::string out;
  out.reserve(art.size() + art.size() / 16);
  for (std::size_t i = 0; i < art.size(); ++i) {
    if (art[i] == '\n') {
      out += "\n\r";
      if (i + 1 < art.size() && art[i + 1] == '\r') ++i;
      continue;
    }
    if (art[i] == '\r') {
      std::size_t j = i;
      while (j < art.size() && art[j] == '\r') ++j;
      if (j < art.size() && art[j] == '\n') {
        out += "\n\r";  // CR LF, and the extra CRs of CR CR LF, which draw nothing more
        i = j;
      } else {
        out.append(j - i, '\r');
        i = j - 1;
      }
      continue;
    }
    out += art[i];
  }
  return out;
}

}  // namespace

ConsoleModel local_view(std::string_view file) {
  ConsoleModel m;
  m.draw_ansi(art_of(file), sauce_ice(file));
  return m;
}

ConsoleModel caller_view(std::string_view file, bool ice_from_start) {
  ConsoleModel m;
  m.set_ice_colours(ice_from_start);
  AnsiTerminal terminal(m);
  for (const Piece& p : pieces(art_of(file))) terminal.feed(p.line + '\r');
  return m;
}

bool same_cells(const ConsoleModel& a, const ConsoleModel& b) {
  for (int row = 1; row <= kRows; ++row)
    for (int col = 1; col <= kCols; ++col)
      if (!looks_alike(a.cell(row, col), b.cell(row, col))) return false;
  return true;
}

std::optional<int> first_line_drawn_wrong(std::string_view file, bool ice_from_start) {
  if (same_cells(local_view(file), caller_view(file, ice_from_start))) return std::nullopt;
  ConsoleModel local, caller;
  caller.set_ice_colours(ice_from_start);
  AnsiTerminal console(local, sauce_ice(file)), terminal(caller);
  const std::vector<Piece> all = pieces(art_of(file));
  for (std::size_t i = 0; i < all.size(); ++i) {
    console.feed(all[i].raw);
    terminal.feed(all[i].line + '\r');
    if (!same_cells(local, caller)) return static_cast<int>(i + 1);
  }
  // Drawn apart the views agree (a sequence that spans a line end); the whole differs.
  return static_cast<int>(all.size());
}

std::optional<int> line_drawing_row_one(std::string_view file) {
  if (row_one_blank(local_view(file))) return std::nullopt;
  ConsoleModel m;
  AnsiTerminal console(m, sauce_ice(file));
  int last = 1;
  const std::vector<Piece> all = pieces(art_of(file));
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::array<Cell, kCols> before;
    for (int col = 1; col <= kCols; ++col) before[col - 1] = m.cell(1, col);
    console.feed(all[i].raw);
    for (int col = 1; col <= kCols; ++col)
      if (!(m.cell(1, col) == before[col - 1])) last = static_cast<int>(i + 1);
  }
  return last;
}

std::optional<int> first_stair_step(std::string_view file) {
  const std::string_view art = art_of(file);
  bool any = false;
  for (std::size_t i = 0; i < art.size() && !any; ++i) any = lone_lf(art, i);
  if (!any) return std::nullopt;
  ConsoleModel mended;
  mended.draw_ansi(line_ends_for_caller(art), sauce_ice(file));
  if (same_cells(local_view(file), mended)) return std::nullopt;
  ConsoleModel m;
  AnsiTerminal console(m, sauce_ice(file));
  std::size_t from = 0;
  for (std::size_t i = 0; i < art.size(); ++i) {
    if (!lone_lf(art, i)) continue;
    console.feed(art.substr(from, i + 1 - from));
    from = i + 1;
    if (m.cursor_col() != 1) return file_line_at(art, i);
  }
  return file_line_at(art, art.size());
}

std::optional<int> sauce_without_end_mark(std::string_view file) {
  const auto at = unmarked_sauce_at(file);
  if (!at) return std::nullopt;
  return file_line_at(file, *at);
}

std::string with_end_mark(std::string_view file) {
  const auto at = unmarked_sauce_at(file);
  if (!at) return std::string(file);
  return std::string(file.substr(0, *at)) + '\x1a' + std::string(file.substr(*at));
}

std::optional<FullRows> full_rows_with_line_ends(std::string_view file) {
  const std::string_view art = art_of(file);
  ConsoleModel m;
  AnsiTerminal console(m, sauce_ice(file));
  FullRows rows;
  std::size_t from = 0;
  for (std::size_t i = 0; i < art.size(); ++i) {
    if (art[i] != '\r' && art[i] != '\n') continue;
    console.feed(art.substr(from, i - from));
    // A line end that closes the art draws nothing after it.
    if (console.just_wrapped() && art.find_first_not_of("\r\n", i) != std::string_view::npos) {
      if (rows.count++ == 0) rows.first_line = file_line_at(art, i);
    }
    std::size_t end = i + 1;
    if (art[i] == '\r' && end < art.size() && art[end] == '\n') ++end;
    console.feed(art.substr(i, end - i));
    from = end;
    i = end - 1;
  }
  if (rows.count == 0) return std::nullopt;
  return rows;
}

bool needs_ice_switch(std::string_view file) {
  return sauce_ice(file) && !same_cells(caller_view(file, false), caller_view(file, true));
}

std::optional<int> ice_left_on(std::string_view file) {
  if (!caller_view(file).ice_colours()) return std::nullopt;
  const std::string_view art = art_of(file);
  const std::size_t at = art.rfind("\x1b[?33");
  return file_line_at(art, at == std::string_view::npos ? art.size() : at);
}

std::string prepared_art(std::string_view file) {
  const std::string marked = with_end_mark(file);
  const std::string_view art = art_of(marked);
  const std::string tail = marked.substr(art.size());
  std::string out = line_ends_for_caller(art);
  if (sauce_ice(tail)) {
    // A copy prepared once already keeps its one switch; one prepared before blinking
    // was left to the door loses the ESC [ ?35l at its end.
    if (!out.starts_with(kIceOn)) out.insert(0, kIceOn);
    if (out.ends_with(kBlinkOn)) out.resize(out.size() - kBlinkOn.size());
    if (!out.ends_with(kIceOff)) out += kIceOff;
  } else if (ice_left_on(out)) {
    out += kIceOff;
  }
  return out + tail;
}

}  // namespace bx
