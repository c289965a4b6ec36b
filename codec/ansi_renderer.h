// Draws the bytes of an ANSI screen file into the console model the way a caller's
// ANSI-BBS terminal shows them, so the sysop sees what the caller sees.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace bx {

class ConsoleModel;

// Works on the whole screen, rows 1-25, whatever the model's view region: art may
// cover the status rows, which the door redraws afterwards. A character in column 80
// moves the cursor to column 1 of the next row at once, and one in the bottom-right
// cell scrolls the whole screen. Drawing starts at the model's cursor in the model's
// current attribute, and leaves both where the art left them, as the caller's terminal
// keeps the last colour it was sent. A byte 26 ends the data. Malformed or endless
// escape sequences are dropped without harm, and so are OSC and DCS strings (titles,
// hyperlinks, fonts) up to their end; nothing here blocks or does I/O.
//
// Colours beyond the PC's (256-colour, 24-bit, the bright codes 90-97 and 100-107) are
// drawn in the nearest of its sixteen. In iCE mode (ESC [ ?33h until ESC [ ?33l, kept by
// the model from one drawing to the next; or sauce_ice, the file's SAUCE record asking
// for it, for this drawing) the blink bit gives a bright background instead.
void render_ansi(ConsoleModel& model, std::string_view bytes, bool sauce_ice = false);

// Whether bytes leave the terminal's private mode `mode` set (ESC [ ? ... h) or reset
// (ESC [ ? ... l), by the last such sequence that names it; nothing when none does.
std::optional<bool> private_mode_left(std::string_view bytes, int mode);

class Renderer;

// A terminal that gets its bytes piece by piece, as a caller's terminal gets the door's
// lines: what one piece leaves (a saved cursor, the rendition with its bright and
// reverse codes, the modes, a sequence cut in two) holds for the next, where
// render_ansi() starts each drawing afresh from the model's cursor and attribute. It
// draws into the model alone, which nothing else may change meanwhile.
class AnsiTerminal {
 public:
  explicit AnsiTerminal(ConsoleModel& model, bool sauce_ice = false);
  ~AnsiTerminal();
  AnsiTerminal(const AnsiTerminal&) = delete;
  AnsiTerminal& operator=(const AnsiTerminal&) = delete;

  void feed(std::string_view bytes);
  // The last byte fed was a character in column 80, which moved the cursor to the next
  // row at once: a line end right after it goes down one row more than on a terminal
  // that wraps only at the next character.
  bool just_wrapped() const;

 private:
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace bx
