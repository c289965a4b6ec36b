// How the booth shows an ANSI screen file: the whole file on the sysop's console first,
// then line by line to the caller.
#pragma once

#include <string>

namespace bx {

struct Session;

// Reads the file (a missing one throws 53 before anything is shown), draws it on the
// console, redraws the status line, and then, unless the session is local, sends each
// line followed by byte 13 alone, waiting for clear-to-send before each and, with
// carrier_each_line, checking the carrier too. Byte 26 ends the file on both sides.
// The name is only ever opened, never handed to a shell.
void screen_display(Session& s, const std::string& file_name, bool carrier_each_line);

}  // namespace bx
