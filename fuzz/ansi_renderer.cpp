// The ANSI renderer on any bytes, from any cursor, attribute and view region the door may
// leave: the cursor ends inside the 25x80 grid, the view region is the one it found, and
// a byte 26 ends the picture (whatever follows it changes nothing).
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz.h"
#include "platform/ansi_renderer.h"
#include "platform/console_model.h"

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
  const std::string art = in.ConsumeRemainingBytesAsString();

  bx::ConsoleModel model;
  prepare(model, start);
  bx::render_ansi(model, art);
  FUZZ_CHECK(model.cursor_row() >= 1 && model.cursor_row() <= bx::kRows);
  FUZZ_CHECK(model.cursor_col() >= 1 && model.cursor_col() <= bx::kCols);
  FUZZ_CHECK(model.view_top() == start.top && model.view_bottom() == start.bottom);

  const std::size_t eof = art.find('\x1a');
  if (eof != std::string::npos) {
    bx::ConsoleModel cut;
    prepare(cut, start);
    bx::render_ansi(cut, std::string_view(art).substr(0, eof));
    FUZZ_CHECK(same_screen(model, cut));
  }
  return 0;
}
