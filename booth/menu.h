// The main menu: the background screen with the table of screens and their votes, the
// answer loop, viewing a screen and quitting.
#pragma once

#include <cstddef>
#include <string>

#include "booth/catalogue.h"

namespace bx {

struct Session;

inline constexpr const char* kMenuHeader =
    "            ANSI Screen Description                  VOTES";
inline constexpr const char* kMenuPrompt = "  Enter your selection <<R/Q/V/1-10>> -->> ";
inline constexpr const char* kMenuHint = "  Redraw/Quit/Vote/View 1 to 10";

// The locations the booth's own steps report a fatal error at (the steps every place
// shares report kSharedLocation): the viewing of screen k itself reports k; the quit
// sequence and the reload of the tally after a vote report 10 too, as the sysop's error
// log has always read, though they are no viewing of screen 10.
inline int viewing_location(ScreenNumber k) { return k.number(); }
inline constexpr int kQuitAndReloadLocation = 10;

// Where the caller types an answer in the menu and to the vote's question.
inline constexpr const char* kAnswerField = "[19;46H";

// The cells from the answer field (row 19, column 46) to the end of row 22: a blank that
// ran further would reach the last row of the view region and scroll the menu.
inline constexpr std::size_t kAnswerFieldCells = 35 + 3 * 80;

// Places a text the booth's way: both cursors to the position (the caller gets ESC and
// the literal, say "[5;05H"), a line end, the text in colour k, a line end. So the text
// shows at column 1 of the row below the literal's row.
void place_line(Session& s, const std::string& literal, int k, const std::string& text);

// Blanks what the echo of the last answer left at the answer field, on both sides, so
// that the next answer is not typed over it: as many blanks as it left, from the same
// cell, cover the same cells however the terminal wraps. No line end follows, and no
// blank goes past the end of row 22; an answer that left nothing sends nothing.
void blank_answer_echo(Session& s);

// The table row of screen k (1-10): label, description, five spaces, tally field.
std::string table_row(const Catalogue& c, int k);

// What an answer in the menu asks for.
enum class MenuAction { kRedraw, kVote, kQuit, kView, kRefused, kIgnored };
struct MenuChoice {
  MenuAction action;
  int screen = 0;  // for View
};
// R, V and Q in either case; a screen number as the exact text "1" to "10"; refused when
// the numeric value lies below 0 or above the highest screen number; else ignored.
MenuChoice decide(const std::string& answer, double highest_screen);

// The menu top and its answer loop, round and round until the caller quits.
[[noreturn]] void run_menu(Session& s, Catalogue& c);

}  // namespace bx
