/*
 * Draws the menu, turns each typed answer into a choice and carries it out. run_menu repaints the
 * whole menu on every pass, so viewing and voting need not restore the screen. answer_loop stays
 * on the same painted menu until decide yields something to do. Quitting ends in the door exit
 * instead of returning to the loop.
 */
#include "booth/menu.h"

#include <algorithm>

#include "booth/opening.h"
#include "booth/screen_display.h"
#include "booth/vote.h"
#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "dialogue/line_editor.h"
#include "ground/text.h"
#include "session/session.h"
#include "supervision/status_line.h"

namespace bx {
namespace {

void menu_top(Session& s, const Catalogue& c) {
  // No clearing first: a background that replaces the screen clears it itself.
  screen_display(s, "plx2.dat", CarrierChecks::kNone);
  place_line(s, "[5;05H", 11, kMenuHeader);
  // place_line shows its text one row below the literal's, so screen 1, sent to row 6, appears on
  // row 7 and screen 10 on row 16.
  for (int k = 1; k <= kScreens; ++k) place_line(s, "[" + std::to_string(k + 5) + ";05H", 15, table_row(c, k));
  place_line(s, "[18;05H", 14, kMenuPrompt);
  place_line(s, "[19;05H", 12, kMenuHint);
}

void answer_field(Session& s) { position(s, kAnswerField); }

// The field's eight blanks and a line end; an answer whose echo ran past them has
// what it left blanked instead.
void blank_answer_field(Session& s) {
  constexpr std::size_t kFieldWidth = 8;
  if (s.editor.input_shown > kFieldWidth) return blank_answer_echo(s);
  answer_field(s);
  say(s, std::string(kFieldWidth, ' '));
}

// Reads answers until one asks for something.
MenuChoice answer_loop(Session& s) {
  for (;;) {
    answer_field(s);
    const std::string answer = line_editor(s);
    blank_answer_field(s);
    MenuChoice choice = decide(answer, s.call.highest_screen);
    if (choice.action == MenuAction::kRefused) blank_answer_field(s);
    if (choice.action != MenuAction::kRefused && choice.action != MenuAction::kIgnored) return choice;
  }
}

// Only the display of the screen itself counts as screen k's place for a fatal error; the
// shared steps around it report their own.
void view_screen(Session& s, const Catalogue& c, ScreenNumber k) {
  {
    LocationGuard at(s, viewing_location(k));
    screen_display(s, c.screens[k.index()].file, CarrierChecks::kEveryWrite);
  }
  park_and_continue(s);
}

[[noreturn]] void quit(Session& s) {
  say(s, s.out.ff_text);
  status_line_redraw(s);
  {
    LocationGuard at(s, kQuitAndReloadLocation);
    screen_display(s, "plx1.dat", CarrierChecks::kNone);
  }
  position(s, "[23;01H");
  // This guard lives on through door_exit, so a fatal error there still reports this location.
  LocationGuard at(s, kQuitAndReloadLocation);
  door_exit(s);
}

}  // namespace

void blank_answer_echo(Session& s) {
  const std::size_t shown = std::min(s.editor.input_shown, kAnswerFieldCells);
  if (shown == 0) return;
  position(s, kAnswerField);
  dual_output(s, std::string(shown, ' '), LineEnd::kStay);
}

void place_line(Session& s, const std::string& literal, int k, const std::string& text) {
  position(s, literal);
  say(s, "");
  say_colour(s, k, text);
  say(s, "");
}

std::string table_row(const Catalogue& c, int k) {
  // One space fewer before 10 keeps the label at ten characters (6+1+3 or 5+2+3), so descriptions
  // and tallies line up.
  std::string label = (k < 10 ? "      " : "     ") + std::to_string(k) + ".] ";
  return label + c.screens[k - 1].description + "     " + c.tally[k - 1];
}

MenuChoice decide(const std::string& answer, double highest_screen) {
  const std::string upper = upper_ascii(answer);
  if (upper == "R") return {MenuAction::kRedraw};
  if (upper == "V") return {MenuAction::kVote};
  if (upper == "Q") return {MenuAction::kQuit};
  const double value = numeric_value(answer);
  // The range test comes before the match, so with a highest screen of 5 the answer "7" is
  // refused, not viewed.
  if (value < 0 || value > highest_screen) return {MenuAction::kRefused};
  // Matches the text, not the value, so "07" names no screen.
  for (int k = 1; k <= kScreens; ++k)
    if (answer == std::to_string(k)) return {MenuAction::kView, k};
  return {MenuAction::kIgnored};
}

void run_menu(Session& s, Catalogue& c) {
  for (;;) {
    menu_top(s, c);
    const MenuChoice choice = answer_loop(s);
    switch (choice.action) {
      case MenuAction::kRedraw:
      // answer_loop keeps these two to itself; they stand here so that the switch names every
      // action.
      case MenuAction::kRefused:
      case MenuAction::kIgnored:
        break;
      case MenuAction::kVote:
        vote(s, c);
        break;
      case MenuAction::kView:
        // decide sets a screen from 1 to 10 with kView; the default 0 would throw when made into a
        // ScreenNumber.
        view_screen(s, c, choice.screen);
        break;
      case MenuAction::kQuit:
        quit(s);
    }
  }
}

}  // namespace bx
