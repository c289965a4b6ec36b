// The standings of a board's contest, read with the door's own catalogue, tally and
// registry readers, and the two ways the sysop's program shows them.
#pragma once

#include <string>
#include <vector>

namespace bx {
class FileSystem;
}

namespace bx::admin {

struct ScreenStanding {
  int number = 0;            // 1 to 10
  std::string file;          // the name line of plx.lst, as the door reads it
  std::string description;   // the 40 characters the menu shows, trailing blanks cut
  double votes = 0;          // the count the menu shows
  int rank = 0;              // 1 + the number of screens with more votes
  bool tied = false;         // another screen has as many votes, and so the same rank
};

struct Standings {
  std::vector<ScreenStanding> screens;  // in screen order
  long double total = 0;                // the sum of the counts, exact for whole counts
  std::size_t voters = 0;               // the names in voters.dat
};

// Reads plx.lst, plx.vot and voters.dat (in one streaming pass) of the board's files.
// Throws DoorError as the door would (53 for a missing file, 62 for one that is too short).
Standings load_standings(FileSystem& fs);

// The rank as the standings show it: "6", or "6=" when it is shared.
std::string rank_text(const ScreenStanding& screen);

// The sentence that says what "=" means, when some rank is shared; empty otherwise.
std::string shared_rank_note(const Standings& s);

// The share of the total, in percent rounded to one decimal (0 when no vote is counted).
double percent(const Standings& s, const ScreenStanding& screen);

// The table: rank, number, description, votes, percent and a bar, best first (screens
// with equal votes share a rank, 1, 2, 2, 4, marked "="); then the total, the voters,
// when the two differ a line that says by how much, and what "=" means when it is used. With glyphs
// the bars are block characters and the text carries colour; without them it is plain.
std::string results_text(const Standings& s, bool glyphs);

// One line: {"screens":[{"number":1,"file":"…","description":"…","votes":3,"percent":12.5,"rank":2},
// …],"total":24,"voters":21}, the screens in screen order.
std::string results_json(const Standings& s);

}  // namespace bx::admin
