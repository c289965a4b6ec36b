// Board texts on the sysop's terminal: every text from a board file is CP437 and may hold
// control bytes, so it is shown as the console would draw it (each byte as its glyph, in
// UTF-8) and never reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace bx::admin {

// Each CP437 byte as its glyph in UTF-8; control bytes become the PC's graphics glyphs.
std::string shown(std::string_view cp437);

// A path, or a message that names one, as the system's bytes: file names on Linux are
// bytes, which a UTF-8 terminal shows as they are ("Café" stays "Café"); only a control
// character or a byte that is no part of UTF-8 is written as \xNN, so that nothing
// reaches the terminal raw.
std::string shown_path(std::string_view path);

// A JSON string literal (quotes included) of the text as shown().
std::string json_string(std::string_view cp437);

}  // namespace bx::admin
