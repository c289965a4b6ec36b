#include "console/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

#include "codec/cp437.h"
#include "codec/key_decoder.h"
#include "console/terminal_restore.h"
#include "ground/descriptor.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace bx {
namespace {

std::int64_t monotonic_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, grey) in curses.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Whether terminfo has a description of the terminal type that curses can use; else
// why not. addresses_cursor tells whether that type can move the cursor anywhere.
bool terminfo_knows(const char* name, int fd, std::string& why_not, bool& addresses_cursor);

using Warn = std::function<void(const std::string&)>;

// curses on the descriptors with the first terminal type that works: the sysop's own
// (the option, else $TERM), then the fallbacks. Why each one failed is added to why. A
// type that cannot move the cursor (dumb) still opens, after a warning: the door runs on.
SCREEN* open_screen(const TerminalOptions& o, FILE* out, FILE* in, int fd, std::string& why, const Warn& warn) {
  std::string own = o.term;
  if (own.empty()) {
    const char* env = std::getenv("TERM");
    own = env != nullptr ? env : "";
  }
  std::vector<std::string> names;
  if (own.empty()) why = "TERM is not set";
  else names.push_back(own);
  for (const std::string& f : o.fallback_terms)
    if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
  for (const std::string& name : names) {
    // newterm loses memory when it fails, so an unknown terminal type is found out first.
    std::string why_not = "curses cannot open it";
    bool addresses_cursor = true;
    if (terminfo_knows(name.c_str(), fd, why_not, addresses_cursor)) {
      // Said before curses takes the screen, so that the line stays in view after the door.
      if (!addresses_cursor && warn)
        warn("the terminal type \"" + name +
             "\" cannot move the cursor, so the screens and the status line cannot be drawn in place; set TERM to "
             "the terminal's own type (xterm-256color, linux, screen-256color)");
      if (SCREEN* screen = newterm(name.c_str(), out, in)) return screen;
    }
    why += (why.empty() ? "" : "; ") + ("terminal type \"" + name + "\": ") + why_not;
  }
  return nullptr;
}

// What the console cannot show on this terminal besides: a size under 80x25 cuts rows
// or columns off, a character set other than UTF-8 gets stand-ins for the art's glyphs.
void warn_about_terminal(int fd, bool utf8, const Warn& warn) {
  if (!warn) return;
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 &&
      (ws.ws_col < kCols || ws.ws_row < kRows))
    warn("the terminal is " + std::to_string(ws.ws_col) + " columns by " + std::to_string(ws.ws_row) +
         " rows, and the console needs 80 by 25: what lies beyond is cut off, the status line on rows 24 and 25 "
         "included; make the window at least 80 columns by 25 rows");
  if (!utf8)
    warn(std::string("the character set is ") + nl_langinfo(CODESET) +
         ", not UTF-8, so the art's blocks, lines and letters show as rough ASCII stand-ins; use a UTF-8 "
         "locale (LANG=C.UTF-8)");
}

// A PC colour 0-15 as a curses colour: 8-15 are the bright forms of 0-7.
short curses_colour(int pc) {
  return static_cast<short>(kPcToCurses[pc & 7] + ((pc & 8) != 0 ? 8 : 0));
}

// Everything of the bytes, straight to the terminal (curses has flushed its own by then).
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A terminfo string capability of the current terminal, or nothing.
const char* capability(const char* name) {
  const char* value = tigetstr(name);
  bool absent = value == nullptr || value == reinterpret_cast<char*>(-1) || *value == '\0';
  return absent ? nullptr : value;
}

// Whether the locale the environment names (LC_ALL, else LC_CTYPE, else LANG) is UTF-8.
bool environment_wants_utf8() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || *value == '\0') continue;
    std::string v = value;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

// The nearest ASCII or line-drawing character of a CP437 byte, for a terminal whose
// character set is not UTF-8.
chtype narrow_glyph(std::uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return b;
  switch (b) {
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return ACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return ACS_BLOCK;
    case 0x18: return ACS_UARROW;
    case 0x19: return ACS_DARROW;
    case 0x1A: return ACS_RARROW;
    case 0x1B: return ACS_LARROW;
    case 0x10: return '>';
    case 0x11: return '<';
    case 0x1E: return '^';
    case 0x1F: return 'v';
    case 0x04: return ACS_DIAMOND;
    case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0xF2: return ACS_GEQUAL;
    case 0xF3: return ACS_LEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    case 0xAE: return '<';
    case 0xAF: return '>';
    case 0x00: case 0xFF: return ' ';
    default: break;
  }
  static constexpr char kLatin[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounN";
  if (b >= 0x80 && b < 0x80 + sizeof kLatin - 1)
    return static_cast<unsigned char>(kLatin[b - 0x80]);
  return '?';
}

// Takes the character set from the sysop's locale, and says whether it is UTF-8. Only the
// character set follows the locale: numbers and texts of the door must not change with
// it. A UTF-8 locale named but not installed still gets UTF-8.
bool take_character_set(const std::string& ctype_locale) {
  if (std::setlocale(LC_CTYPE, ctype_locale.c_str()) == nullptr && ctype_locale.empty() && environment_wants_utf8())
    std::setlocale(LC_CTYPE, "C.UTF-8");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

struct CloseStream {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, CloseStream>;

// A stream of its own on a copy of fd, closed on exec so that nothing the door runs
// inherits it; empty (errno set) when there is none.
Stream stream_on_copy(int fd, const char* mode) {
  Descriptor copy(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy.is_open()) return nullptr;
  Stream stream(fdopen(copy.get(), mode));
  if (stream) copy.release();  // the stream closes it now
  return stream;
}

}  // namespace

struct TerminalConsole::Terminal {
  explicit Terminal(const KeyDecoderOptions& o) : decoder(o) {}

  SCREEN* screen = nullptr;
  // curses' own streams on descriptors of their own, which they close.
  Stream out;
  Stream in;
  int in_fd = -1;
  int out_fd = -1;
  bool utf8 = false;
  bool alternate_screen = false;  // curses draws on a screen of its own (smcup)
  bool meta_escape = false;       // xterm's Alt keys switched to the ESC prefix
  bool colour = false;    // the terminal has colours at all
  bool colour16 = false;  // and all sixteen as foregrounds, else bright is bold
  int max_pairs = 0;
  short next_pair = 1;
  short pairs[16][16] = {};  // colour pair made for a foreground on a background; 0 none yet
  bool suspended = false;
  bool repaint = true;
  std::uint64_t painted = 0;  // model generation on the screen
  Descriptor epoll;           // readable for keyboard bytes or an expired key wait
  Descriptor timer;
  bool input_alive = true;
  KeyDecoder decoder;

  // The colour pair of a foreground on a background, made on first use. When the
  // terminal has no pairs left, one with the same background keeps the cell readable.
  short pair(int fg, int bg) {
    short& p = pairs[fg][bg];
    if (p != 0) return p;
    if (next_pair < max_pairs) {
      if (init_pair(next_pair, curses_colour(fg), curses_colour(bg)) == OK) return p = next_pair++;
    }
    for (auto& row : pairs)
      if (row[bg] != 0) return row[bg];
    return 0;
  }

  // Attributes and colour pair of a cell. A bright background (iCE colours) needs the
  // sixteen colours; with eight it shows in its dark form, which still reads as the
  // art's colour, and never as blinking, which it is not.
  void style(const Cell& cell, attr_t& a, short& p) {
    int fg = cell.attr & 0x0F, bg = cell.background();
    a = cell.blinks() ? A_BLINK : A_NORMAL;
    p = 0;
    if (colour16) {
      p = pair(fg, bg);
    } else if (colour) {
      p = pair(fg & 7, bg & 7);
      if ((fg & 8) != 0) a |= A_BOLD;
    } else {
      if (bg != 0) a |= A_REVERSE;
      if ((fg & 8) != 0) a |= A_BOLD;
    }
  }

  void watch_keyboard_timer(std::int64_t now) {
    if (!timer.is_open()) return;
    std::int64_t at = decoder.pending() ? std::max(decoder.deadline_ms(), now) : -1;
    // Check points come many times a second; the timer is only touched when it changes.
    if (at == timer_at) return;
    timer_at = at;
    struct itimerspec when {};
    if (at >= 0) {
      when.it_value.tv_sec = at / 1000;
      when.it_value.tv_nsec = (at % 1000) * 1'000'000;
      if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &when, nullptr);
  }
  std::int64_t timer_at = -1;  // when the armed timer fires; -1 while it is off

  void hung_up() {
    input_alive = false;
    if (epoll.is_open()) epoll_ctl(epoll.get(), EPOLL_CTL_DEL, in_fd, nullptr);
  }

  // curses on streams of its own for the terminal; false, with why, when none of the
  // terminal types could be opened.
  bool open_curses(const TerminalOptions& o, std::string& why, const Warn& warn) {
    out = stream_on_copy(out_fd, "w");
    in = out ? stream_on_copy(in_fd, "r") : nullptr;
    if (!out || !in) {
      why = std::string("the terminal's descriptors cannot be opened: ") + std::strerror(errno);
      return false;
    }
    screen = open_screen(o, out.get(), in.get(), fileno(out.get()), why, warn);
    return screen != nullptr;
  }

  // What the door needs of the terminal curses has opened: its screen, its Alt keys,
  // raw keys and its colours.
  void take_modes() {
    alternate_screen = capability("smcup") != nullptr;
    // xterm (the terminal whose entry has its meta mode as smm) sends Alt+D by default as
    // "d" with the eighth bit set, which in a UTF-8 locale arrives as the character U+00E4;
    // told to, it sends ESC d instead, for as long as the door holds the terminal.
    const char* smm = capability("smm");
    meta_escape = smm != nullptr && std::strcmp(smm, "\x1b[?1034h") == 0;
    if (meta_escape) {
      write_all(out_fd, kMetaEscapeOn);
      set_terminal_restore_meta(true);
    }
    // Raw bytes, no echo, CR stays CR; we read the descriptor and decode the keys
    // ourselves. No meta(): its smm would switch xterm's Alt keys to their eighth-bit form
    // and leave them so after the door. No keypad(): cursor keys stay in normal mode.
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    idlok(stdscr, TRUE);
    // Never cut a screen update short because keys are waiting: nothing would finish it.
    typeahead(-1);
    if (has_colors() && start_color() == OK) {
      colour = true;
      colour16 = COLORS >= 16;
      max_pairs = std::min(COLOR_PAIRS, int{std::numeric_limits<short>::max()});
    }
  }

  // One descriptor that wakes the loop for keyboard bytes and for the end of a started
  // key sequence's wait (a lone Esc). Without it the keyboard descriptor alone still
  // wakes the loop; a lone Esc is then resolved at the next pass instead.
  void watch_keys_and_timer() {
    Descriptor e(epoll_create1(EPOLL_CLOEXEC));
    Descriptor t(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!e.is_open() || !t.is_open()) return;
    for (int fd : {in_fd, t.get()}) {
      struct epoll_event ev {};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (epoll_ctl(e.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return;
    }
    epoll = std::move(e);
    timer = std::move(t);
  }
};

TerminalConsole::TerminalConsole(ConsoleAttach attach)
    : TerminalConsole(TerminalOptions{attach, STDIN_FILENO, STDOUT_FILENO, {}, {}, 50}) {}

TerminalConsole::TerminalConsole(const TerminalOptions& o) : options_(o) {
  may_attach_ =
      o.attach == ConsoleAttach::kAuto && isatty(o.in_fd) == 1 && isatty(o.out_fd) == 1;
}

void TerminalConsole::attach() {
  const TerminalOptions& o = options_;
  may_attach_ = false;  // one try; a failure leaves the console headless
  auto t = std::make_unique<Terminal>(KeyDecoderOptions{o.esc_wait_ms});
  t->utf8 = take_character_set(o.ctype_locale);
  t->in_fd = o.in_fd;
  t->out_fd = o.out_fd;
  arm_terminal_restore(o.in_fd, o.out_fd);
  warn_about_terminal(o.out_fd, t->utf8, warn_);
  std::string why;
  if (!t->open_curses(o, why, warn_)) {
    t.reset();  // its streams close their descriptors
    disarm_terminal_restore();
    if (report_) report_(why);
    return;
  }
  set_terminal_restore_curses(true);
  t->take_modes();
  t->watch_keys_and_timer();
  term_ = std::move(t);
}

TerminalConsole::~TerminalConsole() { close(); }

void TerminalConsole::close() { hand_back(true); }

void TerminalConsole::go_headless() { hand_back(false); }

void TerminalConsole::hand_back(bool show_last_rows) {
  may_attach_ = false;
  if (!term_) return;
  Terminal& t = *term_;
  set_term(t.screen);
  if (!t.suspended) {
    endwin();
    leave_meta_escape();
    if (show_last_rows && t.alternate_screen) show_rows_above_cursor();
  }
  delscreen(t.screen);
  term_.reset();  // curses' streams, the key wait's descriptors
  // endwin gave back the modes curses found; the saved ones are set once more in case
  // anything changed them in between.
  set_terminal_restore_curses(false);
  restore_terminal_now();
  disarm_terminal_restore();
}

bool TerminalConsole::has_sysop() {
  if (may_attach_) attach();
  return term_ != nullptr && term_->input_alive;
}

int TerminalConsole::input_fd() const {
  if (!term_ || !term_->input_alive) return -1;
  return term_->epoll.is_open() ? term_->epoll.get() : term_->in_fd;
}

std::optional<Key> TerminalConsole::read_key() {
  if (may_attach_) attach();
  if (term_ && !term_->suspended && term_->input_alive) read_terminal();
  return ConsoleModel::read_key();
}

void TerminalConsole::read_terminal() {
  Terminal& t = *term_;
  if (t.timer.is_open() && t.timer_at >= 0) {
    std::uint64_t expirations = 0;
    ssize_t r = ::read(t.timer.get(), &expirations, sizeof expirations);
    (void)r;
  }
  std::int64_t now = monotonic_ms();
  std::vector<Key> keys;
  char buf[256];
  // Bounded, so that a terminal flooding us cannot hold the door here.
  for (int reads = 0; reads < 16; ++reads) {
    struct pollfd p {t.in_fd, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((p.revents & POLLIN) == 0) {
      t.hung_up();
      break;
    }
    ssize_t n = ::read(t.in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      t.hung_up();
      break;
    }
    for (Key& k : t.decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), now))
      keys.push_back(std::move(k));
  }
  std::int64_t flush_at = t.input_alive ? now : std::numeric_limits<std::int64_t>::max();
  for (Key& k : t.decoder.flush(flush_at)) keys.push_back(std::move(k));
  t.watch_keyboard_timer(now);
  for (Key& k : keys) push_key(std::move(k));
}

void TerminalConsole::draw_ansi(std::string_view bytes, bool ice_colours) {
  if (headless()) return;
  ConsoleModel::draw_ansi(bytes, ice_colours);
}

void TerminalConsole::present() {
  if (may_attach_) attach();
  if (!term_ || term_->suspended) return;
  Terminal& t = *term_;
  set_term(t.screen);
  struct winsize ws {};
  if (ioctl(t.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != getmaxy(stdscr) || ws.ws_col != getmaxx(stdscr))) {
    resize_term(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    t.repaint = true;
  }
  if (!t.repaint && t.painted == generation()) return;
  paint();
  t.painted = generation();
  t.repaint = false;
}

void TerminalConsole::paint() {
  Terminal& t = *term_;
  int rows = std::min(kRows, getmaxy(stdscr));
  int cols = std::min(kCols, getmaxx(stdscr));
  for (int r = 0; r < rows; ++r) {
    if (t.utf8) {
      cchar_t line[kCols];
      for (int c = 0; c < cols; ++c) {
        const Cell& cell = this->cell(r + 1, c + 1);
        attr_t a;
        short p;
        t.style(cell, a, p);
        wchar_t glyph[2] = {static_cast<wchar_t>(cp437_to_unicode(cell.ch)), L'\0'};
        setcchar(&line[c], glyph, a, p, nullptr);
      }
      mvwadd_wchnstr(stdscr, r, 0, line, cols);
    } else {
      chtype line[kCols];
      for (int c = 0; c < cols; ++c) {
        const Cell& cell = this->cell(r + 1, c + 1);
        attr_t a;
        short p;
        t.style(cell, a, p);
        line[c] = narrow_glyph(cell.ch) | a | static_cast<chtype>(COLOR_PAIR(p));
      }
      mvwaddchnstr(stdscr, r, 0, line, cols);
    }
  }
  int row = std::clamp(cursor_row(), 1, kRows) - 1;
  int col = std::clamp(cursor_col(), 1, kCols) - 1;
  bool inside = row < getmaxy(stdscr) && col < getmaxx(stdscr);
  curs_set(cursor_visible() && inside ? 1 : 0);
  wmove(stdscr, std::min(row, getmaxy(stdscr) - 1), std::min(col, getmaxx(stdscr) - 1));
  wnoutrefresh(stdscr);
  doupdate();
}

void TerminalConsole::suspend() {
  if (!term_ || term_->suspended) return;
  Terminal& t = *term_;
  set_term(t.screen);
  // Without an alternate screen the door's screen stays in view: it is brought up to
  // date first (the shell's banner was written just now), and the shell starts at the
  // door's cursor, below that banner, not at the bottom where endwin leaves the cursor.
  if (!t.alternate_screen) present();
  endwin();
  set_terminal_restore_curses(false);
  leave_meta_escape();
  t.suspended = true;
  if (t.alternate_screen) {
    show_rows_above_cursor();
  } else if (const char* cup = capability("cup")) {
    const char* to = tiparm(cup, std::clamp(cursor_row(), 1, kRows) - 1,
                            std::clamp(cursor_col(), 1, kCols) - 1);
    if (to != nullptr) write_all(t.out_fd, to);
  }
}

void TerminalConsole::leave_meta_escape() {
  if (!term_ || !term_->meta_escape) return;
  write_all(term_->out_fd, kMetaEscapeOff);
  set_terminal_restore_meta(false);
}

void TerminalConsole::show_rows_above_cursor() {
  const Terminal& t = *term_;
  // The terminal is in its normal mode again, which usually turns LF into CR LF itself.
  struct termios modes {};
  bool adds_cr = tcgetattr(t.out_fd, &modes) == 0 && (modes.c_oflag & OPOST) != 0 &&
                 (modes.c_oflag & ONLCR) != 0;
  const char* line_end = adds_cr ? "\n" : "\r\n";
  auto blank = [&](const Cell& c) {
    return (c.ch == ' ' || c.ch == 0x00 || c.ch == 0xFF) && c.background() == 0;
  };
  std::string text;
  for (int r = 1; r < std::min(cursor_row(), kRows + 1); ++r) {
    int last = kCols;
    while (last > 0 && blank(cell(r, last))) --last;
    int attr = -1;
    for (int c = 1; c <= last; ++c) {
      const Cell& cl = cell(r, c);
      const int style = cl.attr | (cl.blinks() ? 0 : 0x100);  // one number per look
      if (t.colour && style != attr) {
        attr = style;
        int fg = cl.attr & 0x0F, bg = cl.background();
        if (!t.colour16) bg &= 7;
        text += "\x1b[0;";
        if ((fg & 8) != 0 && !t.colour16) text += "1;";
        text += std::to_string(kPcToCurses[fg & 7] + ((fg & 8) != 0 && t.colour16 ? 90 : 30));
        text += ";" + std::to_string(kPcToCurses[bg & 7] + ((bg & 8) != 0 ? 100 : 40));
        if (cl.blinks()) text += ";5";
        text += "m";
      }
      if (t.utf8) {
        append_utf8(text, cp437_to_unicode(cl.ch));
      } else {
        text += cl.ch >= 0x20 && cl.ch < 0x7F ? static_cast<char>(cl.ch) : ' ';
      }
    }
    if (attr >= 0) text += "\x1b[0m";
    text += line_end;
  }
  write_all(t.out_fd, text);
}

void TerminalConsole::resume() {
  if (!term_ || !term_->suspended) return;
  set_term(term_->screen);
  reset_prog_mode();
  set_terminal_restore_curses(true);
  if (term_->meta_escape) {
    write_all(term_->out_fd, kMetaEscapeOn);
    set_terminal_restore_meta(true);
  }
  term_->suspended = false;
  clearok(curscr, TRUE);
  term_->repaint = true;
  present();
}

}  // namespace bx

// terminfo's own header defines every capability name as a macro (cursor_visible among
// them), so it comes last, for this one function.
#include <term.h>

namespace bx {
namespace {

bool terminfo_knows(const char* name, int fd, std::string& why_not, bool& addresses_cursor) {
  TERMINAL* current = cur_term;
  int error = 0;
  const bool known = setupterm(name, fd, &error) == OK;
  addresses_cursor = known && capability("cup") != nullptr;
  // A refused hard-copy entry is still left loaded as the current terminal: it goes too.
  TERMINAL* probe = cur_term;
  if (probe != current) {
    set_curterm(current);
    del_curterm(probe);
  }
  if (!known) {
    why_not = error == 1    ? "a hard-copy terminal"
              : error == -1 ? "no terminfo database"
                            : "not in the terminfo database, or too generic for curses";
  }
  return known;
}

}  // namespace
}  // namespace bx
