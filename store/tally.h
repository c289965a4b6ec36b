// The vote tally's numbers: what a line of plx.vot shows and counts for, and how counts
// are written back. A count is always held exactly: one the door cannot hold is an
// error, never a different number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace bx {

inline constexpr int kScreens = 10;
inline constexpr std::size_t kTallyWidth = 4;
// The widest count the menu shows whole (a sign and 19 digits); its table row then
// still ends inside the 80 columns.
inline constexpr std::size_t kMaxCountChars = 20;
// The largest count a double holds exactly together with every smaller one (2^53). A
// line is compared with it as an integer, since 2^53 + 1 read as a double is 2^53.
inline constexpr std::int64_t kMaxExactWhole = std::int64_t{1} << 53;
inline constexpr double kMaxExactCount = static_cast<double>(kMaxExactWhole);

// The one board file followed through a symbolic link (a sysop's tools and readers may
// see a tally shared so, though a vote refuses it: see recover), and one only ever
// replaced by a rename, so a reader that finds it missing looks again.
inline constexpr FileName kTallyFile{"plx.vot", LinkRule::kFollow, IfMissing::kLookAgain};

// The tally fields as the menu shows them, screen 1 first.
using TallyFields = std::array<std::string, kScreens>;
// Numeric counts, screen 1 first; they exist only while a vote is recorded.
using Counts = std::array<double, kScreens>;

// The field shown for one line of plx.vot: its first 4 characters, padded with spaces,
// except that a whole number too wide for them (blanks around it allowed, up to
// kMaxCountChars) is shown whole, so that big counts survive being read back.
std::string tally_field(std::string_view line);

// Whether a line of plx.vot holds a count the door reads back unchanged: a whole number
// the menu shows whole (or in four characters) and the door holds exactly.
bool tally_line_is_count(std::string_view line);

// The count of a line (or of a field): a whole number (sign and digits, blanks around
// them) is taken exactly, however long; anything else counts as the numeric value of
// its first 4 characters. Throws DoorError 5 for a count beyond kMaxExactCount.
double count_of(std::string_view line);
Counts counts_of(const TallyFields& fields);

// The counts of plx.vot's bytes: its first 10 text lines (62 when there are fewer).
Counts counts_of_tally(std::string_view bytes);

// A count as it is stored: whole numbers as plain digits with no exponent, whatever
// their size, anything else in its shortest decimal form without a leading zero. Throws
// DoorError 5 for a whole count beyond kMaxExactCount, and for a fraction that does not
// read back from four characters (1.234).
std::string count_text(double count);

// A count as the sysop's program prints it: a whole count as its exact digits, however
// large (no exponent, no rounding to 7 digits), anything else in its shortest form.
std::string exact_count_text(long double count);

// The ten counts as plx.vot holds them: one a line, each ended by CR LF.
std::string tally_content(const Counts& counts);

// The counts with one vote added for the screen numbered choice (none when choice is no
// screen number); 5 when that count would pass kMaxExactCount.
Counts with_vote(Counts counts, double choice);

}  // namespace bx
