// The console model under a program of console operations taken from the input: the
// cursor never leaves the grid, and while it stands in the view region, writing,
// clearing and tabbing stay inside the region: the rows outside it never change.
#include "codec/console_model.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <vector>

#include "fuzz.h"

namespace {

// Enough operations to reach every state of the model; longer programs only slow the run.
constexpr int kMaxOperations = 64;

using Row = std::array<bx::Cell, bx::kCols>;

// The rows above and below the view region.
std::vector<Row> outside_view(const bx::ConsoleModel& m) {
  std::vector<Row> rows;
  for (int r = 1; r <= bx::kRows; ++r) {
    if (r >= m.view_top() && r <= m.view_bottom()) continue;
    Row& row = rows.emplace_back();
    for (int c = 1; c <= bx::kCols; ++c) row[c - 1] = m.cell(r, c);
  }
  return rows;
}

bool in_view(const bx::ConsoleModel& m) {
  return m.cursor_row() >= m.view_top() && m.cursor_row() <= m.view_bottom();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bx::ConsoleModel m;
  // Something in every row, so that a stray scroll or clear shows.
  for (int r = 1; r <= bx::kRows; ++r) m.put_cell(r, 1 + r, static_cast<std::uint8_t>('A' + r), 0x1e);

  for (int op = 0; op < kMaxOperations && in.remaining_bytes() > 0; ++op) {
    const bool was_in_view = in_view(m);
    const int top = m.view_top(), bottom = m.view_bottom();
    const std::vector<Row> before = outside_view(m);
    bool stays_in_view = true;
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0: m.write(in.ConsumeRandomLengthString(200), in.ConsumeBool()); break;
      case 1: m.tab_to(in.ConsumeIntegralInRange(-5, 90)); break;
      case 2: m.clear(); break;
      case 3: m.set_colour(in.ConsumeIntegralInRange(-3, 20), in.ConsumeIntegralInRange(-3, 20)); break;
      case 4: m.show_cursor(in.ConsumeBool()); break;
      case 5: {
        // Anywhere in the region, or anywhere at all (then the region's rule does not hold).
        const bool anywhere = in.ConsumeBool();
        const int row = anywhere ? in.ConsumeIntegralInRange(-3, 30) : in.ConsumeIntegralInRange(top, bottom);
        m.move_cursor(row, in.ConsumeIntegralInRange(-3, 90));
        stays_in_view = !anywhere;
        break;
      }
      case 6: m.set_view(in.ConsumeIntegralInRange(-3, 30), in.ConsumeIntegralInRange(-3, 30)); break;
      default: m.draw_ansi(in.ConsumeRandomLengthString(200)); stays_in_view = false; break;
    }
    FUZZ_CHECK(m.cursor_row() >= 1 && m.cursor_row() <= bx::kRows);
    FUZZ_CHECK(m.cursor_col() >= 1 && m.cursor_col() <= bx::kCols);
    FUZZ_CHECK(m.view_top() >= 1 && m.view_top() <= m.view_bottom() && m.view_bottom() <= bx::kRows);
    if (!was_in_view || !stays_in_view || m.view_top() != top || m.view_bottom() != bottom) continue;
    FUZZ_CHECK(in_view(m));
    FUZZ_CHECK(outside_view(m) == before);
  }
  return 0;
}
