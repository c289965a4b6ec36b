// The vote tally's numbers: what a line of plx.vot shows and counts for, and how counts
// are written back. A count is always held exactly: one the door cannot hold is an
// error, never a different number.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace bx {

inline constexpr int kScreens = 10;
inline constexpr std::size_t kTallyWidth = 4;
// The widest count the menu shows whole (a sign and 19 digits); its table row then
// still ends inside the 80 columns.
inline constexpr std::size_t kMaxCountChars = 20;
// The largest whole count the door holds, either way: 2^53, the most that the vote
// record's slots, which keep counts as doubles, hold exactly together with every smaller one.
inline constexpr std::int64_t kMaxExactWhole = std::int64_t{1} << 53;

// The one board file followed through a symbolic link (a sysop's tools and readers may
// see a tally shared so, though a vote refuses it: see recover), and one only ever
// replaced by a rename, so a reader that finds it missing looks again.
inline constexpr FileName kTallyFile{"plx.vot", LinkRule::kFollow, IfMissing::kLookAgain};

// The number of one of the ten screens, 1 to kScreens: what a vote counts for.
class ScreenNumber {
 public:
  // std::out_of_range for any other number: one is made only of a number known good.
  ScreenNumber(int number);
  // A numeric value names a screen only through named_by.
  ScreenNumber(double) = delete;
  // The screen a numeric value names: a whole number from 1 to kScreens; none otherwise.
  static std::optional<ScreenNumber> named_by(double value);
  int number() const { return number_; }
  std::size_t index() const { return static_cast<std::size_t>(number_ - 1); }
  bool operator==(const ScreenNumber&) const = default;

 private:
  int number_;
};

// A screen's count of votes as plx.vot holds it, exactly: a whole number of votes (at
// most kMaxExactWhole either way) or, after a sysop's hand edit, a fraction of at most
// three decimals (".25", "2.5"), the most that four characters read back can hold. Kept
// in thousandths of a vote, so a vote adds exactly one and no count turns into another.
class Count {
 public:
  constexpr Count() = default;
  // votes whole votes (|votes| <= kMaxExactWhole); a floating number is no count until
  // count_of has read it.
  template <std::integral Votes>
  constexpr Count(Votes votes) : thousandths_(static_cast<std::int64_t>(votes) * 1000) {}
  template <std::floating_point Votes>
  Count(Votes) = delete;
  static constexpr Count in_thousandths(std::int64_t thousandths) {
    Count c;
    c.thousandths_ = thousandths;
    return c;
  }
  constexpr std::int64_t thousandths() const { return thousandths_; }
  constexpr bool whole() const { return thousandths_ % 1000 == 0; }
  // The count in votes, for what is shown as a share or drawn as a bar, and for the vote
  // record's slots, which hold counts as doubles: exact for every count the door holds
  // but fractions.
  double votes() const { return static_cast<double>(thousandths_) / 1000; }
  constexpr auto operator<=>(const Count&) const = default;
  friend constexpr Count operator+(Count a, Count b) { return in_thousandths(a.thousandths_ + b.thousandths_); }
  constexpr Count& operator+=(Count b) { return *this = *this + b; }

 private:
  std::int64_t thousandths_ = 0;
};

// The tally fields as the menu shows them, screen 1 first.
using TallyFields = std::array<std::string, kScreens>;
// Numeric counts, screen 1 first; they exist only while a vote is recorded.
using Counts = std::array<Count, kScreens>;

// The field shown for one line of plx.vot: its first 4 characters, padded with spaces,
// except that a whole number too wide for them (blanks around it allowed, up to
// kMaxCountChars) is shown whole, so that big counts survive being read back.
std::string tally_field(std::string_view line);

// Whether a line of plx.vot holds a count the door reads back unchanged: a whole number
// the menu shows whole (or in four characters) and the door holds exactly.
bool tally_line_is_count(std::string_view line);

// The count of a line (or of a field): a whole number (sign and digits, blanks around
// them) is taken exactly, however long; anything else counts as the numeric value of
// its first 4 characters. Throws DoorError 5 for a count beyond kMaxExactWhole, and for
// a fraction of more than three decimals ("1e-4"), which could not be stored back.
Count count_of(std::string_view line);
Counts counts_of(const TallyFields& fields);

// The counts of plx.vot's bytes: its first 10 text lines (62 when there are fewer).
Counts counts_of_tally(std::string_view bytes);

// A count as it is stored: whole numbers as plain digits with no exponent, whatever
// their size, anything else in its shortest decimal form without a leading zero. Throws
// DoorError 5 for a fraction that does not read back from four characters (1.234).
std::string count_text(Count count);

// A count as the sysop's program prints it: a whole count as its exact digits, however
// large (no exponent, no rounding to 7 digits), anything else in its shortest form.
std::string exact_count_text(long double count);

// The ten counts as plx.vot holds them: one a line, each ended by CR LF.
std::string tally_content(const Counts& counts);

// The counts with one vote added for the screen; 5 when that count would pass
// kMaxExactWhole.
Counts with_vote(Counts counts, ScreenNumber screen);

}  // namespace bx
