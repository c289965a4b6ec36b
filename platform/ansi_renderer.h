// Draws the bytes of an ANSI screen file into the console model the way a caller's
// ANSI-BBS terminal shows them, so the sysop sees what the caller sees.
#pragma once

#include <string_view>

namespace bx {

class ConsoleModel;

// Works on the whole screen, rows 1-25, whatever the model's view region: art may
// cover the status rows, which the door redraws afterwards. A character in column 80
// moves the cursor to column 1 of the next row at once, and one in the bottom-right
// cell scrolls the whole screen. Drawing starts at the model's cursor in the model's
// current attribute, and leaves both where the art left them, as the caller's terminal
// keeps the last colour it was sent. A byte 26 ends the data. Malformed or endless
// escape sequences are dropped without harm; nothing here blocks or does I/O.
void render_ansi(ConsoleModel& model, std::string_view bytes);

}  // namespace bx
