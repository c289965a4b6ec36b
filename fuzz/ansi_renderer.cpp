// The ANSI renderer on any bytes, from any cursor, attribute and view region the door may
// leave, with and without a SAUCE record's iCE colours: the cursor ends inside the 25x80
// grid, the view region is the one it found, a byte 26 ends the picture (whatever follows
// it changes nothing), and no byte of an OSC or DCS string ever lands in a cell.
#include "codec/ansi_renderer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "codec/console_model.h"
#include "fuzz.h"

namespace {

struct Start {
  int row, col, top, bottom;
  std::uint8_t attr;
};

bool same_screen(const bx::ConsoleModel& a, const bx::ConsoleModel& b) {
  for (int r = 1; r <= bx::kRows; ++r)
    for (int c = 1; c <= bx::kCols; ++c)
      if (!(a.cell(r, c) == b.cell(r, c))) return false;
  return a.cursor_row() == b.cursor_row() && a.cursor_col() == b.cursor_col() && a.attr() == b.attr();
}

void prepare(bx::ConsoleModel& m, const Start& s) {
  m.set_view(s.top, s.bottom);
  m.move_cursor(s.row, s.col);
  m.set_attr(s.attr);
}

// The art cut at every byte `mark` into pieces: the even ones stay text, each odd one
// becomes a string whose introducer and end its first and last bytes choose, carrying
// the mark at both ends. The text holds no mark, and the payload nothing that ends a
// string (BEL, ESC) or the data (26), so a mark on the screen can only have come out of
// a string, wherever the text before it left the parser.
std::string with_strings(std::string_view art, char mark) {
  static constexpr char kIntroducer[] = {']', 'P', 'X', '^', '_'};
  static constexpr const char* kEnd[] = {"\a", "\x1b\\", ""};
  std::string out;
  bool text = true;
  for (std::size_t from = 0; from <= art.size(); text = !text) {
    std::size_t to = art.find(mark, from);
    if (to == std::string_view::npos) to = art.size();
    const std::string_view piece = art.substr(from, to - from);
    from = to + 1;
    if (text) {
      out += piece;
      continue;
    }
    const auto pick = [&](std::size_t at, std::size_t n) {
      return piece.empty() ? 0 : static_cast<std::uint8_t>(piece[at]) % n;
    };
    out += '\x1b';
    out += kIntroducer[pick(0, std::size(kIntroducer))];
    out += mark;
    for (char c : piece)
      if (c != '\a' && c != '\x1b' && c != '\x1a') out += c;
    out += mark;
    out += kEnd[pick(piece.empty() ? 0 : piece.size() - 1, std::size(kEnd))];
  }
  return out;
}

// Bytes that land in a cell when they stand in text: all but the controls the renderer
// acts on (BEL, BS, TAB, LF, CR, SUB, ESC) and the blank that clearing leaves.
bool lands_as_glyph(std::uint8_t b) {
  return b != 7 && b != 8 && b != 9 && b != 10 && b != 13 && b != 26 && b != 27 && b != ' ';
}

bool screen_holds(const bx::ConsoleModel& m, char ch) {
  for (int r = 1; r <= bx::kRows; ++r)
    for (int c = 1; c <= bx::kCols; ++c)
      if (m.cell(r, c).ch == static_cast<std::uint8_t>(ch)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The start is taken from the end of the input, so a screen file as a seed draws whole.
  Start start{};
  start.row = in.ConsumeIntegralInRange(1, bx::kRows);
  start.col = in.ConsumeIntegralInRange(1, bx::kCols);
  start.top = in.ConsumeIntegralInRange(1, bx::kRows);
  start.bottom = in.ConsumeIntegralInRange(start.top, bx::kRows);
  start.attr = in.ConsumeIntegral<std::uint8_t>();
  const bool sauce_ice = in.ConsumeBool();
  const auto mark = in.ConsumeIntegral<std::uint8_t>();
  const std::string art = in.ConsumeRemainingBytesAsString();

  bx::ConsoleModel model;
  prepare(model, start);
  bx::render_ansi(model, art, sauce_ice);
  FUZZ_CHECK(model.cursor_row() >= 1 && model.cursor_row() <= bx::kRows);
  FUZZ_CHECK(model.cursor_col() >= 1 && model.cursor_col() <= bx::kCols);
  FUZZ_CHECK(model.view_top() == start.top && model.view_bottom() == start.bottom);

  const std::size_t eof = art.find('\x1a');
  if (eof != std::string::npos) {
    bx::ConsoleModel cut;
    prepare(cut, start);
    bx::render_ansi(cut, std::string_view(art).substr(0, eof), sauce_ice);
    FUZZ_CHECK(same_screen(model, cut));
  }

  if (lands_as_glyph(mark)) {
    bx::ConsoleModel strung;
    prepare(strung, start);
    bx::render_ansi(strung, with_strings(art, static_cast<char>(mark)), sauce_ice);
    FUZZ_CHECK(!screen_holds(strung, static_cast<char>(mark)));
  }
  return 0;
}
