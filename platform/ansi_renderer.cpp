#include "platform/ansi_renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/console_model.h"

namespace bx {
namespace {

constexpr std::uint8_t kBell = 7, kBackspace = 8, kTab = 9, kLineFeed = 10, kReturn = 13,
                       kEof = 26, kEsc = 27;

// Bounds that keep hostile sequences cheap: bigger numbers are cut, a sequence with
// more parameters is read to its end and dropped.
constexpr int kMaxParam = 9999;
constexpr int kMaxParams = 16;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to the PC's.
constexpr std::array<std::uint8_t, 8> kPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The terminal's graphic rendition; the cell attribute is computed from it.
struct Rendition {
  std::uint8_t fg = 7, bg = 0;  // PC colours 0-7
  bool bright = false, blink = false, reverse = false, conceal = false;

  static Rendition from_attr(std::uint8_t a) {
    Rendition r;
    r.fg = a & 0x07;
    r.bright = (a & 0x08) != 0;
    r.bg = (a >> 4) & 0x07;
    r.blink = (a & 0x80) != 0;
    return r;
  }

  // Reverse swaps the colours but leaves the bright bit on the foreground; concealed
  // text takes the background colour, without the bright bit, so it cannot be seen.
  std::uint8_t attr() const {
    std::uint8_t f = reverse ? bg : fg;
    const std::uint8_t b = reverse ? fg : bg;
    if (bright) f |= 0x08;
    if (conceal) f = b;
    return static_cast<std::uint8_t>(f | (b << 4) | (blink ? 0x80 : 0));
  }
};

class Renderer {
 public:
  explicit Renderer(ConsoleModel& model)
      : m_(model),
        row_(model.cursor_row()),
        col_(model.cursor_col()),
        saved_row_(row_),
        saved_col_(col_),
        sgr_(Rendition::from_attr(model.attr())) {}

  void run(std::string_view bytes);

 private:
  enum class State { kText, kEscape, kEscapeIntermediate, kCsi, kCsiIgnore };

  void control_or_glyph(std::uint8_t b);
  void glyph(std::uint8_t b);
  void line_feed();
  void begin_csi();
  void csi_byte(std::uint8_t b);
  void dispatch(std::uint8_t final_byte);
  void erase_display(int mode);
  void erase_line(int mode);
  void select_rendition();
  int param(int i, int fallback) const {
    return i < count_ && params_[i] >= 0 ? params_[i] : fallback;
  }
  // Movement counts and positions treat 0 as 1.
  int count_param(int i) const { return std::max(param(i, 1), 1); }

  ConsoleModel& m_;
  int row_, col_;
  int saved_row_, saved_col_;
  Rendition sgr_;
  bool autowrap_ = true;

  State state_ = State::kText;
  std::array<int, kMaxParams> params_{};  // -1 for a parameter left empty
  int count_ = 0;
  char marker_ = 0;  // a private marker such as '?' right after "ESC ["
  bool first_ = true;
};

void Renderer::run(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == kEof) break;  // what follows (a SAUCE record) is not part of the picture
    switch (state_) {
      case State::kText:
        control_or_glyph(b);
        break;
      case State::kEscape:
      case State::kEscapeIntermediate:
        if (b == '[' && state_ == State::kEscape) {
          begin_csi();
        } else if (b == kEsc) {
          state_ = State::kEscape;
        } else if (b < 0x20) {
          control_or_glyph(b);  // a control inside a sequence still acts
        } else if (b < 0x30) {
          state_ = State::kEscapeIntermediate;
        } else if (b < 0x7F) {
          state_ = State::kText;  // the final byte of a sequence this terminal ignores
        } else if (b >= 0x80) {
          // Not part of any sequence: give it up and draw the byte.
          state_ = State::kText;
          glyph(b);
        }
        break;
      case State::kCsi:
      case State::kCsiIgnore:
        csi_byte(b);
        break;
    }
  }
  m_.set_cursor_raw(row_, col_);
  m_.set_attr(sgr_.attr());
}

void Renderer::control_or_glyph(std::uint8_t b) {
  switch (b) {
    case kReturn:
      col_ = 1;
      break;
    case kLineFeed:
      line_feed();
      break;
    case kBackspace:
      col_ = std::max(col_ - 1, 1);
      break;
    case kTab:
      // Stops every 8 columns; the last column is the last stop.
      col_ = std::min((col_ - 1) / 8 * 8 + 9, kCols);
      break;
    case kBell:
      m_.beep();
      break;
    case kEsc:
      state_ = State::kEscape;
      break;
    default:
      glyph(b);  // every other byte, controls included, is a CP437 picture character
      break;
  }
}

void Renderer::glyph(std::uint8_t b) {
  m_.put_cell(row_, col_, b, sgr_.attr());
  if (col_ < kCols) {
    ++col_;
  } else if (autowrap_) {
    col_ = 1;
    line_feed();
  }
}

void Renderer::line_feed() {
  if (row_ < kRows) {
    ++row_;
  } else {
    m_.scroll_up(1, kRows, sgr_.attr());
  }
}

void Renderer::begin_csi() {
  state_ = State::kCsi;
  params_.fill(-1);
  count_ = 0;
  marker_ = 0;
  first_ = true;
}

void Renderer::csi_byte(std::uint8_t b) {
  const bool first = first_;
  first_ = false;
  if (b >= 0x40 && b <= 0x7E) {
    if (state_ == State::kCsi) dispatch(b);
    state_ = State::kText;
  } else if (b == kEsc) {
    state_ = State::kEscape;  // an unfinished sequence gives way to a new one
  } else if (b < 0x20) {
    control_or_glyph(b);
  } else if (b >= 0x80) {
    state_ = State::kText;
    glyph(b);
  } else if (state_ == State::kCsiIgnore || b == 0x7F) {
    // read on to the final byte
  } else if (b >= '0' && b <= '9') {
    if (count_ == 0) count_ = 1;
    int& p = params_[count_ - 1];
    p = std::min((p < 0 ? 0 : p) * 10 + (b - '0'), kMaxParam);
  } else if (b == ';') {
    if (count_ == 0) count_ = 1;  // "ESC [ ; 5 H": the first parameter is empty
    if (count_ == kMaxParams) {
      state_ = State::kCsiIgnore;
    } else {
      ++count_;
    }
  } else if (first && b >= 0x3C && b <= 0x3F) {
    marker_ = static_cast<char>(b);
  } else {
    // ':' sub-parameters, a late marker, intermediate bytes: nothing this terminal does.
    state_ = State::kCsiIgnore;
  }
}

void Renderer::dispatch(std::uint8_t final_byte) {
  if (marker_ != 0) {
    if (marker_ == '?' && (final_byte == 'h' || final_byte == 'l')) {
      for (int i = 0; i < count_; ++i) {
        if (params_[i] == 7) autowrap_ = final_byte == 'h';
      }
    }
    return;
  }
  switch (final_byte) {
    case 'H':
    case 'f':
      row_ = std::min(count_param(0), kRows);
      col_ = std::min(count_param(1), kCols);
      break;
    case 'A':
      row_ = std::max(row_ - count_param(0), 1);
      break;
    case 'B':
      row_ = std::min(row_ + count_param(0), kRows);
      break;
    case 'C':
      col_ = std::min(col_ + count_param(0), kCols);
      break;
    case 'D':
      col_ = std::max(col_ - count_param(0), 1);
      break;
    case 'J':
      erase_display(param(0, 0));
      break;
    case 'K':
      erase_line(param(0, 0));
      break;
    case 'm':
      select_rendition();
      break;
    case 's':
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u':
      row_ = saved_row_;
      col_ = saved_col_;
      break;
    default:
      break;  // a sequence this terminal does not know is dropped
  }
}

void Renderer::erase_display(int mode) {
  const std::uint8_t a = sgr_.attr();
  switch (mode) {
    case 0:
      erase_line(0);
      if (row_ < kRows) m_.clear_rows(row_ + 1, kRows, a);
      break;
    case 1:
      if (row_ > 1) m_.clear_rows(1, row_ - 1, a);
      erase_line(1);
      break;
    case 2:
      // A DOS console homes the cursor after clearing, and art relies on it.
      m_.clear_rows(1, kRows, a);
      row_ = 1;
      col_ = 1;
      break;
    default:
      break;
  }
}

void Renderer::erase_line(int mode) {
  int from = 1, to = kCols;
  if (mode == 0) {
    from = col_;
  } else if (mode == 1) {
    to = col_;
  } else if (mode != 2) {
    return;
  }
  const std::uint8_t a = sgr_.attr();
  for (int c = from; c <= to; ++c) m_.put_cell(row_, c, ' ', a);
}

void Renderer::select_rendition() {
  if (count_ == 0) {
    sgr_ = Rendition{};
    return;
  }
  for (int i = 0; i < count_; ++i) {
    const int p = param(i, 0);
    if (p >= 30 && p <= 37) {
      sgr_.fg = kPcColour[p - 30];
    } else if (p >= 40 && p <= 47) {
      sgr_.bg = kPcColour[p - 40];
    } else {
      switch (p) {
        case 0: sgr_ = Rendition{}; break;
        case 1: sgr_.bright = true; break;
        case 5: sgr_.blink = true; break;
        case 7: sgr_.reverse = true; break;
        case 8: sgr_.conceal = true; break;
        case 22: sgr_.bright = false; break;
        case 25: sgr_.blink = false; break;
        case 27: sgr_.reverse = false; break;
        case 28: sgr_.conceal = false; break;
        case 39: sgr_.fg = 7; break;
        case 49: sgr_.bg = 0; break;
        default: break;  // underline, italics and the like have no place on a PC screen
      }
    }
  }
}

}  // namespace

void render_ansi(ConsoleModel& model, std::string_view bytes) { Renderer(model).run(bytes); }

}  // namespace bx
