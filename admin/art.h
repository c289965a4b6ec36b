// Art as the two sides see it. The sysop's console draws a screen file whole; the caller
// gets it as the door's text lines, each followed by a carriage return alone. Both are
// drawn here with the door's own renderer into the door's own 25x80 model, so what the
// sysop's tools say about a screen is what the door will do with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console_model.h"

namespace bx::admin {

// The screen as the sysop's console shows it: art (bytes before the first byte 26)
// drawn from the top-left corner of a cleared screen.
ConsoleModel local_view(std::string_view art);

// The screen as the caller's terminal shows it: each text line of the art followed by
// byte 13 alone, as the door sends it.
ConsoleModel caller_view(std::string_view art);

// Whether two views hold the same cells (characters and colours).
bool same_cells(const ConsoleModel& a, const ConsoleModel& b);

// The first text line (counted from 1) after which the caller's screen no longer holds
// what the sysop's does, or nothing when the two end the same.
std::optional<int> first_line_drawn_wrong(std::string_view art);

// The text line (counted from 1) that last drew something on row 1 and left it visible
// there, or nothing when row 1 ends blank. The sysop's console blanks row 1 after every
// screen, so whatever the art leaves there is lost on that side.
std::optional<int> line_drawing_row_one(std::string_view art);

// A copy of a screen file whose line ends reach the caller: each CR LF before the first
// byte 26 becomes LF CR. The door keeps a CR that follows a lone LF inside the text line,
// so the file's own line ends travel to the caller, and the console draws LF CR exactly
// as it drew CR LF. Everything from the first byte 26 on (a SAUCE record) is kept as it is.
std::string prepared_art(std::string_view file_bytes);

}  // namespace bx::admin
