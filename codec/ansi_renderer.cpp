#include "codec/ansi_renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "codec/console_model.h"

namespace bx {
namespace {

constexpr std::uint8_t kBell = 7, kBackspace = 8, kTab = 9, kLineFeed = 10, kReturn = 13,
                       kEof = 26, kEsc = 27;

// A byte that text mode draws as a picture character (everything but the controls that
// act and the end of the data).
constexpr bool plain_glyph(std::uint8_t b) {
  return b != kBell && b != kBackspace && b != kTab && b != kLineFeed && b != kReturn && b != kEof &&
         b != kEsc;
}

// Bounds that keep hostile sequences cheap: bigger numbers are cut, a sequence with
// more parameters is read to its end and dropped.
constexpr int kMaxParam = 9999;
constexpr int kMaxParams = 16;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to the PC's.
constexpr std::array<std::uint8_t, 8> kPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};

// The PC's sixteen colours as its video card showed them, in PC order.
constexpr std::array<Rgb, 16> kPcRgb = {{{0, 0, 0},       {0, 0, 170},     {0, 170, 0},
                                         {0, 170, 170},   {170, 0, 0},     {170, 0, 170},
                                         {170, 85, 0},    {170, 170, 170}, {85, 85, 85},
                                         {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
                                         {255, 85, 85},   {255, 85, 255},  {255, 255, 85},
                                         {255, 255, 255}}};

// The PC colour 0-15 nearest to an RGB colour (least squared distance; the first of equals).
std::uint8_t nearest_pc_colour(Rgb c) {
  std::uint8_t best = 0;
  int best_distance = 1 << 30;
  for (std::uint8_t i = 0; i < kPcRgb.size(); ++i) {
    const int dr = c.r - kPcRgb[i].r, dg = c.g - kPcRgb[i].g, db = c.b - kPcRgb[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// Colour n of the 256-colour palette as a PC colour: the first sixteen are the ANSI
// colours and their bright forms, then a 6x6x6 cube and a ramp of 24 greys.
std::uint8_t pc_colour_of_index(int n) {
  if (n < 8) return kPcColour[n];
  if (n < 16) return kPcColour[n - 8] | 0x08;
  if (n < 232) {
    constexpr std::array<int, 6> kLevel = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return nearest_pc_colour({kLevel[n / 36], kLevel[n / 6 % 6], kLevel[n % 6]});
  }
  const int grey = 8 + (n - 232) * 10;
  return nearest_pc_colour({grey, grey, grey});
}

// The terminal's graphic rendition; the cell attribute is computed from it.
struct Rendition {
  std::uint8_t fg = 7, bg = 0;  // PC colours 0-7
  bool bold = false, blink = false, reverse = false, conceal = false;
  // Set by the bright colour codes (90-97, 100-107) and by extended colours in the
  // bright half; the plain colour codes clear them, bold and blink stay.
  bool bright_fg = false, bright_bg = false;

  static Rendition from_attr(std::uint8_t a) {
    Rendition r;
    r.fg = a & 0x07;
    r.bold = (a & 0x08) != 0;
    r.bg = (a >> 4) & 0x07;
    r.blink = (a & 0x80) != 0;
    return r;
  }

  void set_fg(std::uint8_t pc) {
    fg = pc & 0x07;
    bright_fg = (pc & 0x08) != 0;
  }
  void set_bg(std::uint8_t pc) {
    bg = pc & 0x07;
    bright_bg = (pc & 0x08) != 0;
  }

  // Reverse swaps the colours but leaves the bright bits where they are; concealed text
  // takes the background colour, without the bright bit, so it cannot be seen. Bit 7
  // stands for blink and for a bright background alike: which one shows depends on the
  // cell's mode (ice()).
  std::uint8_t attr() const {
    std::uint8_t f = reverse ? bg : fg;
    const std::uint8_t b = reverse ? fg : bg;
    if (bold || bright_fg) f |= 0x08;
    if (conceal) f = b;
    return static_cast<std::uint8_t>(f | (b << 4) | (blink || bright_bg ? 0x80 : 0));
  }
  // Outside iCE mode a bright background still shows as one, unless the text blinks too:
  // a PC cell cannot do both.
  bool ice(bool ice_mode) const { return ice_mode || (bright_bg && !blink); }
};

}  // namespace

class Renderer {
 public:
  Renderer(ConsoleModel& model, bool sauce_ice)
      : m_(model),
        row_(model.cursor_row()),
        col_(model.cursor_col()),
        saved_row_(row_),
        saved_col_(col_),
        sgr_(Rendition::from_attr(model.attr())),
        ice_mode_(model.ice_colours()),
        ice_(sauce_ice || ice_mode_) {}

  void run(std::string_view bytes);
  // The last byte drawn wrapped the cursor to the next row at once (a character in
  // column 80); any other byte since clears it.
  bool just_wrapped() const { return wrapped_; }

 private:
  // kString: inside an OSC, DCS, SOS, PM or APC string, whose bytes are never drawn.
  enum class State { kText, kEscape, kEscapeIntermediate, kCsi, kCsiIgnore, kString };

  void control_or_glyph(std::uint8_t b);
  void glyph(std::uint8_t b);
  void glyph_run(std::string_view run);
  void line_feed();
  void begin_csi();
  void csi_byte(std::uint8_t b);
  void dispatch(std::uint8_t final_byte);
  void erase_display(int mode);
  void erase_line(int mode);
  void select_rendition();
  int extended_colour(int i, bool foreground);
  void true_colour();
  void set_modes(bool on);
  void string_byte(std::uint8_t b);
  bool cell_ice() const { return sgr_.ice(ice_); }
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
  bool ice_mode_;  // the terminal's iCE mode (ESC [ ?33h), kept by the model afterwards
  bool ice_;       // the mode the art is drawn in: the terminal's, or the SAUCE record's

  State state_ = State::kText;
  std::array<int, kMaxParams> params_{};  // -1 for a parameter left empty
  int count_ = 0;
  char marker_ = 0;  // a private marker such as '?' right after "ESC ["
  bool first_ = true;
  bool wrapped_ = false;
};

void Renderer::run(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == kEof) break;  // what follows (a SAUCE record) is not part of the picture
    wrapped_ = false;
    switch (state_) {
      case State::kText:
        if (plain_glyph(b)) {
          // A run of picture characters in one colour goes in row by row.
          std::size_t end = i + 1;
          while (end < bytes.size() && plain_glyph(static_cast<std::uint8_t>(bytes[end]))) ++end;
          glyph_run(bytes.substr(i, end - i));
          i = end - 1;
        } else {
          control_or_glyph(b);
        }
        break;
      case State::kEscape:
      case State::kEscapeIntermediate:
        if (b == '[' && state_ == State::kEscape) {
          begin_csi();
        } else if (state_ == State::kEscape &&
                   (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')) {
          state_ = State::kString;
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
      case State::kString:
        string_byte(b);
        break;
    }
  }
  m_.set_cursor_raw(row_, col_);
  m_.set_attr(sgr_.attr());
  m_.set_ice_colours(ice_mode_);
}

// A string (a title, a hyperlink, a font, a picture) ends at BEL or at ST, ESC \; an
// ESC followed by anything else ends it too and starts that sequence, as on the
// terminals that know such strings. Nothing of it is kept, so its length costs nothing
// but the skipping, and none of its bytes, controls and high bytes included, is drawn.
void Renderer::string_byte(std::uint8_t b) {
  if (b == kBell) {
    state_ = State::kText;
  } else if (b == kEsc) {
    state_ = State::kEscape;  // a following backslash ends ESC \ as a sequence of its own
  }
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
  m_.put_cell(row_, col_, b, sgr_.attr(), cell_ice());
  if (col_ < kCols) {
    ++col_;
  } else if (autowrap_) {
    col_ = 1;
    line_feed();
    wrapped_ = true;
  }
}

// The same as glyph() for each byte of the run, a row's stretch at a time.
void Renderer::glyph_run(std::string_view run) {
  const std::uint8_t a = sgr_.attr();
  const bool ice = cell_ice();
  while (!run.empty()) {
    if (!autowrap_ && col_ == kCols) {
      // Without autowrap every further character lands in the last column.
      m_.put_cells(row_, col_, run.substr(run.size() - 1), a, ice);
      return;
    }
    const std::size_t n = std::min(run.size(), static_cast<std::size_t>(kCols - col_ + 1));
    m_.put_cells(row_, col_, run.substr(0, n), a, ice);
    run.remove_prefix(n);
    if (col_ + static_cast<int>(n) <= kCols) {
      col_ += static_cast<int>(n);
    } else if (autowrap_) {
      col_ = 1;
      line_feed();
      wrapped_ = run.empty();
    } else {
      col_ = kCols;
    }
  }
}

void Renderer::line_feed() {
  if (row_ < kRows) {
    ++row_;
  } else {
    m_.scroll_up(1, kRows, sgr_.attr(), cell_ice());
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
    if (marker_ == '?' && (final_byte == 'h' || final_byte == 'l')) set_modes(final_byte == 'h');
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
    case 't':
      true_colour();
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

// Private modes: 7 autowrap; 33 iCE colours, where the blink bit selects a bright
// background. Switching iCE colours off ends a SAUCE record's iCE mode as well.
void Renderer::set_modes(bool on) {
  for (int i = 0; i < count_; ++i) {
    if (params_[i] == 7) autowrap_ = on;
    if (params_[i] == 33) ice_mode_ = ice_ = on;
  }
}

void Renderer::erase_display(int mode) {
  const std::uint8_t a = sgr_.attr();
  const bool ice = cell_ice();
  switch (mode) {
    case 0:
      erase_line(0);
      if (row_ < kRows) m_.clear_rows(row_ + 1, kRows, a, ice);
      break;
    case 1:
      if (row_ > 1) m_.clear_rows(1, row_ - 1, a, ice);
      erase_line(1);
      break;
    case 2:
      // A DOS console homes the cursor after clearing, and art relies on it.
      m_.clear_rows(1, kRows, a, ice);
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
  for (int c = from; c <= to; ++c) m_.put_cell(row_, c, ' ', a, cell_ice());
}

void Renderer::select_rendition() {
  if (count_ == 0) {
    sgr_ = Rendition{};
    return;
  }
  for (int i = 0; i < count_; ++i) {
    const int p = param(i, 0);
    if (p >= 30 && p <= 37) {
      sgr_.set_fg(kPcColour[p - 30]);
    } else if (p >= 40 && p <= 47) {
      sgr_.set_bg(kPcColour[p - 40]);
    } else if (p >= 90 && p <= 97) {
      sgr_.set_fg(kPcColour[p - 90] | 0x08);
    } else if (p >= 100 && p <= 107) {
      sgr_.set_bg(kPcColour[p - 100] | 0x08);
    } else if (p == 38 || p == 48) {
      i = extended_colour(i, p == 38);
    } else {
      switch (p) {
        case 0: sgr_ = Rendition{}; break;
        case 1: sgr_.bold = true; break;
        case 5: sgr_.blink = true; break;
        case 7: sgr_.reverse = true; break;
        case 8: sgr_.conceal = true; break;
        case 22: sgr_.bold = false; break;
        case 25: sgr_.blink = false; break;
        case 27: sgr_.reverse = false; break;
        case 28: sgr_.conceal = false; break;
        case 39: sgr_.set_fg(7); break;
        case 49: sgr_.set_bg(0); break;
        default: break;  // underline, italics and the like have no place on a PC screen
      }
    }
  }
}

// "38;5;n" and "38;2;r;g;b" (48 for the background) as one code whatever their numbers,
// shown in the nearest of the PC's colours. Returns the index of the code's last
// parameter; a code cut short by the end of the sequence changes nothing.
int Renderer::extended_colour(int i, bool foreground) {
  const int kind = param(i + 1, -1);
  const int last = kind == 5 ? i + 2 : kind == 2 ? i + 4 : i + 1;
  if (last >= count_) return count_ - 1;
  std::uint8_t pc;
  if (kind == 5) {
    const int n = param(i + 2, 0);
    if (n > 255) return last;
    pc = pc_colour_of_index(n);
  } else if (kind == 2) {
    auto level = [&](int k) { return std::min(param(k, 0), 255); };
    pc = nearest_pc_colour({level(i + 2), level(i + 3), level(i + 4)});
  } else {
    return last;  // a colour space this terminal does not know
  }
  if (foreground) {
    sgr_.set_fg(pc);
  } else {
    sgr_.set_bg(pc);
  }
  return last;
}

// 24-bit colour written as "ESC [ 0;r;g;b t" for the background and "ESC [ 1;r;g;b t"
// for the foreground; every other "t" sequence (window operations) is dropped.
void Renderer::true_colour() {
  const int which = param(0, -1);
  if (count_ != 4 || (which != 0 && which != 1)) return;
  auto level = [&](int k) { return std::min(param(k, 0), 255); };
  const std::uint8_t pc = nearest_pc_colour({level(1), level(2), level(3)});
  if (which == 1) {
    sgr_.set_fg(pc);
  } else {
    sgr_.set_bg(pc);
  }
}


void render_ansi(ConsoleModel& model, std::string_view bytes, bool sauce_ice) {
  Renderer(model, sauce_ice).run(bytes);
}

AnsiTerminal::AnsiTerminal(ConsoleModel& model, bool sauce_ice)
    : renderer_(std::make_unique<Renderer>(model, sauce_ice)) {}

AnsiTerminal::~AnsiTerminal() = default;

void AnsiTerminal::feed(std::string_view bytes) { renderer_->run(bytes); }

bool AnsiTerminal::just_wrapped() const { return renderer_->just_wrapped(); }

std::optional<bool> private_mode_left(std::string_view bytes, int mode) {
  std::optional<bool> left;
  for (std::size_t at = bytes.find("\x1b[?"); at != std::string_view::npos; at = bytes.find("\x1b[?", at + 1)) {
    std::size_t i = at + 3;
    bool named = false;
    long param = 0;
    for (; i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';'); ++i) {
      if (bytes[i] == ';') {
        named = named || param == mode;
        param = 0;
      } else if (param <= mode) {
        param = param * 10 + (bytes[i] - '0');
      }
    }
    named = named || param == mode;
    if (named && i < bytes.size() && (bytes[i] == 'h' || bytes[i] == 'l')) left = bytes[i] == 'h';
  }
  return left;
}

}  // namespace bx
