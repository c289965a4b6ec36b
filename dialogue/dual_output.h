// The one output path to both screens: the sysop's console and, in a remote session, the
// caller's line, with ANSI colour strings for the caller.
#pragma once

#include <string>

namespace bx {

struct Session;

// Writes the output text on both sides (a line end unless the stay-on-line flag is set),
// the remote prefix first, then runs the time checks; leaves the output text empty and
// the flag clear. May end the session (lost carrier, expired time).
void dual_output(Session& s);

// Writes the output text on both sides in colour k (1-15), never with a line end; empties
// the output text and the remote prefix. Runs no time checks.
void colour(Session& s, int k);

// Returns once the caller's modem may receive (CTS), at once in a local session or once
// the fatal error handler has started. Every pass is a check point.
void cts_wait(Session& s);

// Switches blinking on again (ESC [ ?35l) on the caller's terminal when the last screen
// left it off; sends nothing otherwise.
void restore_caller_blinking(Session& s);

// Fills the escape string and the colour table (a remote session, at start-up).
void colour_setup(Session& s);

// Empties the escape string and every colour string (a caller without ANSI).
void no_ansi_switch(Session& s);

// Shorthands for the common pairs: set the output text, then output it.
void say(Session& s, std::string text);                 // dual output with a line end
void say_colour(Session& s, int k, std::string text);   // colour helper k

// Both cursors to a position: the caller gets ESC + literal (for example "[23;01H"),
// the console cursor goes to row, col. No line end; the time checks run.
void position(Session& s, const std::string& literal, int row, int col);

// The bytes of colour k's sequence after the escape byte.
const char* colour_sequence(int k);

}  // namespace bx
