#include "codec/console_model.h"

#include <algorithm>

#include "codec/ansi_renderer.h"

namespace bx {
namespace {

constexpr std::uint8_t kBell = 7, kTab = 9, kLineFeed = 10, kHome = 11, kFormFeed = 12,
                       kReturn = 13, kRight = 28, kLeft = 29, kUp = 30, kDown = 31;

int clamp_row(int row) { return std::clamp(row, 1, kRows); }
int clamp_col(int col) { return std::clamp(col, 1, kCols); }

}  // namespace

ConsoleModel::ConsoleModel() = default;

// Wrapping is deferred, as on a PC console printing with the cursor kept on its line: a
// character written into column 80 leaves the cursor on column 80 with a wrap pending,
// and only the next printed character moves to column 1 of the next row (scrolling if
// needed). So the bottom-right cell can be written without scrolling the screen, and 80
// characters followed by a line end take one row, not two. Any cursor movement cancels
// the pending wrap; cursor_col() reads 80 meanwhile.
void ConsoleModel::write(std::string_view bytes, bool end_line) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (b) {
      case kBell:
        beep();
        break;
      case kTab:
        tab();
        break;
      case kLineFeed:
      case kReturn:
        line_end();
        break;
      case kHome:
        set_cursor_raw(top_, 1);
        break;
      case kFormFeed:
        clear();
        break;
      case kRight:
        set_cursor_raw(row_, col_ + 1);
        break;
      case kLeft:
        // With a wrap pending the cursor stands just past column 80, so one step left
        // puts it back on column 80, on the character just written there.
        if (wrap_pending_)
          set_cursor_raw(row_, col_);
        else
          set_cursor_raw(row_, col_ - 1);
        break;
      case kUp: {
        // The cursor stays inside the part of the screen it stands in: the view region,
        // or the rows above or below it.
        const int limit = row_ >= top_ ? top_ : 1;
        set_cursor_raw(std::max(row_ - 1, limit), col_);
        break;
      }
      case kDown: {
        const int limit = row_ <= bottom_ ? bottom_ : kRows;
        set_cursor_raw(std::min(row_ + 1, limit), col_);
        break;
      }
      default:
        print(b);
        break;
    }
  }
  if (end_line) line_end();
}

void ConsoleModel::print(std::uint8_t ch) {
  if (wrap_pending_) line_end();
  put_cell(row_, col_, ch, attr_, ice_colours_);
  advance();
}

void ConsoleModel::advance() {
  if (col_ < kCols) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
  ++generation_;
}

// Column 1 of the next row; at the bottom of the view region the region scrolls. Below
// the view region (rows the region never scrolls) the cursor moves down and stops at
// row 25.
void ConsoleModel::line_end() {
  wrap_pending_ = false;
  col_ = 1;
  if (row_ == bottom_) {
    scroll_up(top_, bottom_, attr_, ice_colours_);
  } else if (row_ < kRows) {
    ++row_;
  }
  ++generation_;
}

// Tab stops stand at columns 1, 9, 17, ... 73. The tab only moves the cursor; from
// column 73 on there is no stop left on the row, so it ends the row instead.
void ConsoleModel::tab() {
  const int stop = (col_ - 1) / 8 * 8 + 9;
  if (wrap_pending_ || stop > kCols) {
    line_end();
  } else {
    set_cursor_raw(row_, stop);
  }
}

// The cursor may stand anywhere on the screen: the view region limits scrolling and
// clearing, not positioning (the door widens the region before it writes the status
// rows anyway).
void ConsoleModel::move_cursor(int row, int col) { set_cursor_raw(row, col); }

void ConsoleModel::move_cursor(int row, int col, bool visible) {
  set_cursor_raw(row, col);
  show_cursor(visible);
}

void ConsoleModel::show_cursor(bool visible) {
  visible_ = visible;
  ++generation_;
}

// Only the low three bits of the background count, so background 15 is light grey.
void ConsoleModel::set_colour(int fg, int bg) {
  attr_ = static_cast<std::uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4));
}

void ConsoleModel::clear() {
  clear_rows(top_, bottom_, attr_, ice_colours_);
  set_cursor_raw(top_, 1);
}

// Rows outside the screen are pulled onto it; a region whose top lies below its bottom
// is refused and the old region stays.
void ConsoleModel::set_view(int top, int bottom) {
  top = clamp_row(top);
  bottom = clamp_row(bottom);
  if (top > bottom) return;
  top_ = top;
  bottom_ = bottom;
  set_cursor_raw(top_, 1);
}

// Columns past 80 count as 80. With a wrap pending the cursor reads column 80, so
// tab_to(80) then writes nothing.
void ConsoleModel::tab_to(int col) {
  col = clamp_col(col);
  if (col_ > col) line_end();
  while (col_ < col) print(' ');
}

// The console draws art the way the caller's terminal does. If a wrap was pending,
// that terminal would already have moved to the next row, so the drawing starts there.
void ConsoleModel::draw_ansi(std::string_view bytes, bool ice_colours) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    if (row_ == kRows) {
      scroll_up(1, kRows, attr_, ice_colours_);
      set_cursor_raw(kRows, 1);
    } else {
      set_cursor_raw(row_ + 1, 1);
    }
  }
  render_ansi(*this, bytes, ice_colours);
}

// A function key with a soft string yields the string's bytes one key at a time, as
// plain character keys; the rest of the string is read before any later key.
std::optional<Key> ConsoleModel::read_key() {
  if (keys_.empty()) return std::nullopt;
  Key key = std::move(keys_.front());
  keys_.pop_front();
  if (key.fkey == 0) return key;
  const auto soft = soft_keys_.find(key.fkey);
  if (soft == soft_keys_.end()) return key;
  const std::string& text = soft->second;
  for (std::size_t i = text.size(); i-- > 1;) {
    keys_.push_front(Key{std::string(1, text[i]), 0, 0});
  }
  return Key{std::string(1, text[0]), 0, 0};
}

// An empty text gives the key back its own code.
void ConsoleModel::set_soft_key(int fkey, std::string text) {
  if (text.empty()) {
    soft_keys_.erase(fkey);
  } else {
    soft_keys_[fkey] = std::move(text);
  }
}

void ConsoleModel::push_key(Key key) { keys_.push_back(std::move(key)); }

std::string ConsoleModel::row_text(int row) const {
  if (row < 1 || row > kRows) return std::string();
  std::string text(kCols, ' ');
  for (int c = 0; c < kCols; ++c) text[c] = static_cast<char>(line(row)[c].ch);
  return text;
}

void ConsoleModel::scroll_up(int top, int bottom, std::uint8_t attr, bool ice) {
  top = clamp_row(top);
  bottom = clamp_row(bottom);
  if (top > bottom) return;
  std::rotate(order_.begin() + (top - 1), order_.begin() + top, order_.begin() + bottom);
  line(bottom).fill(Cell{' ', attr, ice});
  ++generation_;
}

void ConsoleModel::clear_rows(int top, int bottom, std::uint8_t attr, bool ice) {
  top = clamp_row(top);
  bottom = clamp_row(bottom);
  for (int r = top; r <= bottom; ++r) line(r).fill(Cell{' ', attr, ice});
  ++generation_;
}

void ConsoleModel::set_cursor_raw(int row, int col) {
  row_ = clamp_row(row);
  col_ = clamp_col(col);
  wrap_pending_ = false;
  ++generation_;
}

}  // namespace bx
