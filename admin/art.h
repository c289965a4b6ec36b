// Art as the two sides see it. The sysop's console draws a screen file whole; the caller
// gets it as the door's text lines, each followed by a carriage return alone, on a
// terminal that keeps its state from one line to the next and never sees the SAUCE
// record. Both are drawn here with the door's own renderer into the door's own 25x80
// model, so what the sysop's tools say about a screen is what the door will do with it.
//
// Every function takes the file's bytes whole: the art is what comes before the first
// byte 26, the SAUCE record (if any) what ends the file after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/console_model.h"

namespace bx::admin {

// The screen as the sysop's console shows it: the art drawn from the top-left corner of
// a cleared screen, with bright backgrounds when the SAUCE record asks for iCE colours.
ConsoleModel local_view(std::string_view file);

// The screen as the caller's terminal shows it: each text line of the art followed by
// byte 13 alone, as the door sends it, into one terminal. With ice_from_start the
// terminal starts with bright backgrounds switched on.
ConsoleModel caller_view(std::string_view file, bool ice_from_start = false);

// Whether two views show the same cells: characters, colours, bright backgrounds and
// blinking.
bool same_cells(const ConsoleModel& a, const ConsoleModel& b);

// The first text line (counted from 1) after which the caller's screen no longer holds
// what the sysop's does, or nothing when the two end the same.
std::optional<int> first_line_drawn_wrong(std::string_view file, bool ice_from_start = false);

// The text line (counted from 1) that last drew something on row 1 and left it visible
// there, or nothing when row 1 ends blank. The sysop's console blanks row 1 after every
// screen, so whatever the art leaves there is lost on that side.
std::optional<int> line_drawing_row_one(std::string_view file);

// The first file line (counted from 1, each CR LF, CR or LF ending one) that ends with an
// LF alone and leaves the next line starting away from column 1, on both sides alike
// (stair steps); nothing when the art draws the same with its lines started at column 1.
std::optional<int> first_stair_step(std::string_view file);

// The file line where a SAUCE record begins that has no byte 26 before it, so that the
// door draws it as text and sends it; nothing when there is none.
std::optional<int> sauce_without_end_mark(std::string_view file);

// The file with a byte 26 put before a SAUCE record that has none, so that the record is
// no longer drawn; the file as it is otherwise.
std::string with_end_mark(std::string_view file);

// Lines that fill all 80 columns and then end: a terminal that wraps at once goes down a
// row more after them than one that wraps at the next character.
struct FullRows {
  int first_line = 0;  // the file line of the first
  int count = 0;
};
std::optional<FullRows> full_rows_with_line_ends(std::string_view file);

// Whether the SAUCE record asks for bright backgrounds where the art's own bytes do not,
// so that the caller's terminal (which never sees the record) shows blinking text there.
bool needs_ice_switch(std::string_view file);

// The file line of the art's last ESC [ ?33h when it leaves the caller's terminal with
// bright backgrounds on at its end, for every later screen; nothing otherwise.
std::optional<int> ice_left_on(std::string_view file);

// The terminal's own switch for bright backgrounds instead of blinking: ?33 gives bright
// backgrounds, ?35 stops the text blinking, which SyncTERM's CTerm needs besides (each
// sent apart, for terminals that take one mode a sequence). At the art's end only ?33 is
// switched off: cells already drawn keep their bright backgrounds, but SyncTERM decides
// blinking for the whole screen on every frame, so blinking comes back on (kBlinkOn)
// only when the door shows the next screen.
inline constexpr std::string_view kIceOn = "\x1b[?33h\x1b[?35h";
inline constexpr std::string_view kIceOff = "\x1b[?33l";
inline constexpr std::string_view kBlinkOn = "\x1b[?35l";

// A copy of a screen file whose line ends reach the caller: each CR LF (or CR CR LF),
// each LF alone and each LF CR becomes LF CR. The door keeps a CR that follows a lone LF
// inside the text line, so the file's own line ends travel to the caller, and the
// console draws LF CR exactly as it drew CR LF (an LF alone now starts its line at
// column 1 on both sides). Art whose SAUCE record asks for iCE colours gets kIceOn at
// its start and kIceOff at its end; art that switches bright backgrounds on itself and
// never off gets kIceOff at its end; a SAUCE record without a byte 26 before it gets one.
// Everything from the first byte 26 on is kept as it is. A prepared copy prepared again
// stays as it is.
std::string prepared_art(std::string_view file);

}  // namespace bx::admin
