// The status line: whatever name the drop file gives, at any caller speed and time
// left, the redraw touches only rows 1 (cleared by its blank line), 24 and 25 and leaves
// the view at rows 1-23; then nothing the door writes into the view moves it.
#include "supervision/status_line.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>

#include "fuzz.h"
#include "ground/errors.h"
#include "startup/drop_file.h"
#include "support/fakes.h"

namespace {

std::string row_cells(const bx::ConsoleModel& m, int r) {
  std::string out = m.row_text(r);
  for (int c = 1; c <= bx::kCols; ++c) out += static_cast<char>(m.cell(r, c).attr);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  FuzzedDataProvider tail(data, size);
  // From four minutes on, so that the last minutes' warnings (which print) stay out.
  const int minutes_left = tail.ConsumeIntegralInRange(4, 99999);
  const std::string speed = tail.PickValueInArray({"Local", "300", "1200", "2400", "9600", "19200", ""});
  // DOOR.SYS (the name on line 10), then what the door writes into the view.
  const auto in = bx::fuzz::parts(bx::fuzz::bytes_of(data, tail.remaining_bytes()), 2);

  bx::test::Rig rig;
  rig.s.learn_call().local = false;
  bx::fuzz::set_files({{"DOOR.SYS", &in[0]}});
  rig.s.learn_call().drop_path = "DOOR.SYS";
  try {
    bx::interpret_drop_file(rig.s);
  } catch (const bx::DoorError&) {
  }
  rig.s.learn_call().speed_text = speed;
  rig.s.budget.end_time = bx::now(rig.s) + minutes_left * 60;

  bx::ConsoleModel& m = rig.console;
  for (int r = 1; r <= bx::kRows; ++r) m.put_cell(r, 1 + r, static_cast<std::uint8_t>('A' + r), 0x1e);
  std::array<std::string, bx::kRows + 1> before;
  for (int r = 1; r <= bx::kRows; ++r) before[r] = row_cells(m, r);

  bx::status_line_redraw(rig.s);
  FUZZ_CHECK(m.view_top() == 1 && m.view_bottom() == 23);
  for (int r = 2; r <= 23; ++r) FUZZ_CHECK(row_cells(m, r) == before[r]);
  const std::string row24 = row_cells(m, 24), row25 = row_cells(m, 25);

  m.write(in[1], true);
  FUZZ_CHECK(row_cells(m, 24) == row24 && row_cells(m, 25) == row25);
  return 0;
}
