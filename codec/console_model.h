// The sysop's console as a pure 25x80 grid of CP437 cells: every console operation of
// the door acts on this model. The ncursesw view (terminal_console.h) paints it; tests
// use it directly as the fake console, feeding keys with push_key().
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "ground/services.h"

namespace bx {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// A PC text attribute: bits 0-3 foreground, bits 4-6 background, bit 7 blink. In a cell
// drawn with iCE colours bit 7 makes the background bright instead (background 8-15),
// as on a PC whose video card was switched from blinking to sixteen backgrounds; each
// cell keeps the mode it was drawn in, so art of both kinds can share the screen.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool ice = false;
  bool operator==(const Cell&) const = default;

  // The background 0-15 and whether the cell blinks, as the PC showed them.
  int background() const { return ((attr >> 4) & 0x07) | (ice && (attr & 0x80) != 0 ? 8 : 0); }
  bool blinks() const { return !ice && (attr & 0x80) != 0; }
};

class ConsoleModel : public Console {
 public:
  ConsoleModel();

  // Console operations (see ground/services.h).
  void write(std::string_view bytes, bool line_end) override;
  void move_cursor(int row, int col) override;
  void move_cursor(int row, int col, bool visible) override;
  void show_cursor(bool visible) override;
  int cursor_row() const override { return row_; }
  int cursor_col() const override { return col_; }
  void set_colour(int fg, int bg) override;
  void clear() override;
  void set_view(int top, int bottom) override;
  void tab_to(int col) override;
  void draw_ansi(std::string_view bytes, bool ice_colours) override;
  // Art without a SAUCE record's say.
  void draw_ansi(std::string_view bytes) { draw_ansi(bytes, false); }
  std::optional<Key> read_key() override;
  void set_soft_key(int fkey, std::string text) override;
  int input_fd() const override { return -1; }
  void present() override {}
  void suspend() override {}
  void resume() override {}
  // The model stands for an attended console: keys come through push_key().
  bool has_sysop() override { return true; }

  // Keys waiting to be read (the real console fills this from its decoder).
  void push_key(Key key);
  // A character key as a one-byte code with no shift state.
  void push_char(char c) { push_key(Key{std::string(1, c), 0, 0}); }

  // Inspection, for the view and for tests.
  const Cell& cell(int row, int col) const { return line(row)[col - 1]; }
  // The characters of one row as bytes (trailing blanks kept).
  std::string row_text(int row) const;
  std::uint8_t attr() const { return attr_; }
  void set_attr(std::uint8_t a) { attr_ = a; }
  // The iCE colour mode the art switched on (ESC [ ?33h) and not off again: like the
  // caller's terminal the console keeps it, for later art and its own writes.
  bool ice_colours() const { return ice_colours_; }
  void set_ice_colours(bool on) { ice_colours_ = on; }
  bool cursor_visible() const { return visible_; }
  int view_top() const { return top_; }
  int view_bottom() const { return bottom_; }
  int beeps() const { return beeps_; }
  // Counts every change to the grid or cursor, so a view can skip needless repaints.
  std::uint64_t generation() const { return generation_; }

  // Grid primitives shared with the ANSI renderer; ice is the cell's mode (see Cell).
  void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr, bool ice = false) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) return;
    line(row)[col - 1] = Cell{ch, attr, ice};
    ++generation_;
  }
  // put_cell for each byte, from col on along one row; bytes past column 80 are dropped.
  void put_cells(int row, int col, std::string_view bytes, std::uint8_t attr, bool ice) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) return;
    Row& r = line(row);
    const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(kCols - col + 1));
    for (std::size_t i = 0; i < n; ++i)
      r[static_cast<std::size_t>(col - 1) + i] = Cell{static_cast<std::uint8_t>(bytes[i]), attr, ice};
    ++generation_;
  }
  void scroll_up(int top, int bottom, std::uint8_t attr, bool ice = false);
  void clear_rows(int top, int bottom, std::uint8_t attr, bool ice = false);
  void set_cursor_raw(int row, int col);
  void beep() { ++beeps_; ++generation_; }

 private:
  void line_end();
  void advance();
  void print(std::uint8_t ch);
  void tab();

  using Row = std::array<Cell, kCols>;
  // Screen row r (from 1) is cells_[order_[r - 1]]: a scroll moves the order, not the
  // cells, so art of many thousand lines does not copy the grid at each line.
  Row& line(int row) { return cells_[order_[static_cast<std::size_t>(row - 1)]]; }
  const Row& line(int row) const { return cells_[order_[static_cast<std::size_t>(row - 1)]]; }

  std::array<Row, kRows> cells_{};
  std::array<std::uint8_t, kRows> order_ = [] {
    std::array<std::uint8_t, kRows> o{};
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint8_t>(i);
    return o;
  }();
  int row_ = 1, col_ = 1;
  // True after a character went into column 80: the cursor still reads column 80 and
  // the next printed character first moves to column 1 of the next row.
  bool wrap_pending_ = false;
  bool visible_ = true;
  int top_ = 1, bottom_ = kRows;
  std::uint8_t attr_ = 0x07;
  bool ice_colours_ = false;
  int beeps_ = 0;
  std::uint64_t generation_ = 0;
  std::deque<Key> keys_;
  std::map<int, std::string> soft_keys_;
};

}  // namespace bx
