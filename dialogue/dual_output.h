// The one output path to both screens: the sysop's console and, in a remote session, the
// caller's line, with ANSI colour strings for the caller.
#pragma once

#include <string>
#include <string_view>

#include "session/session.h"

namespace bx {

// Writes the text on both sides, the prefix first on the caller's side, with a line end
// unless told to stay on the line, then runs the time checks. May end the session (lost
// carrier, expired time).
void dual_output(Session& s, std::string text, LineEnd end = LineEnd::kNewLine, std::string prefix = {});
void dual_output(Session& s, OutputItem item);

// The item a key handler interrupted (what a dual output or a colour helper was writing
// when the handler's key came), taken from it: the interrupted call then writes no more
// of it and ends its line. An empty item when the handler came at no output.
OutputItem take_interrupted_item(Session& s);
// The same item left in place, for a handler that ends the session after writing it.
OutputItem interrupted_item(const Session& s);

// Writes the text on both sides in colour k (1-15), never with a line end. Runs no time
// checks.
void say_colour(Session& s, int k, std::string text);

// Shorthand: the text with a line end.
void say(Session& s, std::string text);

// Returns once the caller's modem may receive (CTS), at once in a local session or once
// the fatal error handler has started. Every pass is a check point and a carrier check,
// and sleeps until the line would look at CTS again.
void cts_wait(Session& s);

// Switches blinking on again (ESC [ ?35l) on the caller's terminal when the last screen
// left it off; sends nothing otherwise.
void restore_caller_blinking(Session& s);

// The bytes a screen for the caller starts with: blinking switched on again when the last
// screen left it off, nothing otherwise. Keeps whether this screen leaves it off.
std::string begin_caller_screen(Session& s, bool leaves_blinking_off);

// Fills the escape string and the colour table (a remote session, at start-up).
void colour_setup(Session& s);

// Empties the escape string and every colour string (a caller without ANSI).
void no_ansi_switch(Session& s);

// Both cursors to a position: the caller gets ESC and the literal ("[23;01H"), the
// console cursor goes to the row and column the literal names (cursor_cell). No line
// end; the time checks run.
void position(Session& s, std::string_view literal);

// The row and column a cursor position's literal names: "[07;25H" is row 7, column 25.
// Throws 5 for anything else than "[row;colH" with both in 1-99.
struct CursorCell {
  int row = 0, col = 0;
};
CursorCell cursor_cell(std::string_view literal);

// The bytes of colour k's sequence after the escape byte.
const char* colour_sequence(int k);

}  // namespace bx
