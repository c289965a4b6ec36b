// The screen catalogue (plx.lst) and the vote tally (plx.vot): both formats, the load at
// the start of the booth, the store after a vote and the reload of the tally fields.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace bx {

inline constexpr int kScreens = 10;
inline constexpr std::size_t kDescriptionWidth = 40;
inline constexpr std::size_t kTallyWidth = 4;
// The widest count that is stored as plain digits and read back the same; it also keeps
// the menu's table row inside the 80 columns.
inline constexpr std::size_t kMaxCountDigits = 15;

inline constexpr const char* kCatalogueFile = "plx.lst";
inline constexpr const char* kTallyFile = "plx.vot";

struct ScreenEntry {
  std::string file;         // exactly as the line was read
  std::string description;  // exactly 40 characters
};

// The tally fields as the menu shows them, screen 1 first.
using TallyFields = std::array<std::string, kScreens>;
// Numeric counts, screen 1 first; they exist only while a vote is recorded.
using Counts = std::array<double, kScreens>;

struct Catalogue {
  std::array<ScreenEntry, kScreens> screens;
  TallyFields tally;
};

// The field shown for one line of plx.vot: its first 4 characters, padded with spaces,
// except that a count of 5 to kMaxCountDigits digits (blanks around it allowed) is shown
// whole, so that counts of 10,000 and more survive being read back.
std::string tally_field(std::string_view line);

// Whether a line of plx.vot holds a count the door reads back unchanged: nothing but 1 to
// kMaxCountDigits digits, blanks around them allowed.
bool tally_line_is_count(std::string_view line);

// The count of a tally field: the numeric value of what the menu shows.
Counts counts_of(const TallyFields& fields);

// Reads lines 1 to 20 of plx.lst, then lines 1 to 10 of plx.vot. Throws 53 for a
// missing file, 62 for one that is too short.
Catalogue load_catalogue();

// The ten tally fields from plx.vot, by the same rule as the load.
TallyFields read_tally();
void reload_tally(Catalogue& c);

// Replaces plx.vot with the ten counts, each in its shortest decimal form and ended by
// CR LF. A crash or a full disk leaves the old file or the new one, never a torn one.
void store_tally(const Counts& counts);

}  // namespace bx
