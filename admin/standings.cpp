/*
 * Reads the catalogue, tally and voter registry into one Standings value, then renders it as a
 * table or as JSON. load_standings() collects the votes first and ranks in a second pass, since a
 * rank depends on the other screens' votes. Both renderers work only from that value and take
 * their percentages from percent(), so one load can feed the two and they agree.
 */
#include "admin/standings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "admin/shown.h"
#include "booth/catalogue.h"
#include "booth/vote.h"
#include "files/text_files.h"
#include "ground/text.h"

namespace bx::admin {
namespace {

constexpr int kBarWidth = 30;

// For a text that is empty or all blanks the search gives npos, and npos + 1 wraps to 0, so
// everything is erased.
std::string right_trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Percent with one decimal, as text ("12.5", "0", "100").
std::string percent_text(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", p);
  std::string t = buf;
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t;
}

// A bar in eighths of a cell, scaled so that the most votes fill kBarWidth cells.
std::string bar(double votes, double most, bool glyphs) {
  if (most <= 0 || votes <= 0) return "";
  // With 3 votes against a most of 7 this is 102.86, rounded to 103 eighths: 12 full cells and a
  // 7/8 part, or 13 # signs, since adding 4 rounds to the nearest cell.
  const long eighths = std::lround(votes / most * kBarWidth * 8);
  if (!glyphs) return std::string(static_cast<std::size_t>((eighths + 4) / 8), '#');
  static const char* const kParts[] = {"", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589"};
  std::string out;
  for (long i = 0; i < eighths / 8; ++i) out += "\u2588";
  return out + kParts[eighths % 8];
}

const char* const kBold = "\x1b[1m", *const kCyan = "\x1b[36m", *const kYellow = "\x1b[33m",
                  *const kReset = "\x1b[0m";

std::string painted(const std::string& text, const char* colour, bool glyphs) {
  return glyphs ? colour + text + kReset : text;
}

}  // namespace

Standings load_standings(FileSystem& fs) {
  const Catalogue c = load_catalogue(fs);
  const Counts counts = counts_of(c.tally);
  Standings s;
  for (int k = 0; k < kScreens; ++k) {
    ScreenStanding screen;
    screen.number = k + 1;
    screen.file = c.screens[k].file;
    screen.description = right_trimmed(c.screens[k].description);
    screen.votes = counts[k].votes();
    s.total += counts[k].votes();
    s.screens.push_back(screen);
  }
  // Votes of 5, 3, 3 and 1 give ranks 1, 2, 2 and 4. The tie count includes the screen itself,
  // hence more than one match.
  for (ScreenStanding& a : s.screens) {
    a.rank = 1 + static_cast<int>(std::count_if(s.screens.begin(), s.screens.end(),
                                                [&](const ScreenStanding& b) { return b.votes > a.votes; }));
    a.tied = std::count_if(s.screens.begin(), s.screens.end(),
                           [&](const ScreenStanding& b) { return b.votes == a.votes; }) > 1;
  }
  s.voters = count_registered(fs);
  return s;
}

std::string rank_text(const ScreenStanding& screen) {
  return std::to_string(screen.rank) + (screen.tied ? "=" : "");
}

std::string shared_rank_note(const Standings& s) {
  const bool any = std::any_of(s.screens.begin(), s.screens.end(), [](const auto& screen) { return screen.tied; });
  return any ? "Screens with equal votes share a rank (marked =)" : "";
}

double percent(const Standings& s, const ScreenStanding& screen) {
  if (s.total <= 0) return 0;
  // Rounding in tenths of a percent: 1 vote of 3 gives 333.3, then 333, then 33.3. The rounded
  // shares need not add up to 100.
  return static_cast<double>(std::round(screen.votes / s.total * 1000) / 10);
}

std::string results_text(const Standings& s, bool glyphs) {
  // A copy is sorted, so s keeps its screen order; the stable sort leaves tied screens in that
  // order too.
  std::vector<ScreenStanding> order = s.screens;
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  double most = 0;
  for (const auto& screen : order) most = std::max(most, screen.votes);

  std::string out = painted("Rank  No.  Screen" + std::string(kDescriptionWidth - 6, ' ') + "  Votes       %", kBold, glyphs) + "\n";
  for (const auto& screen : order) {
    // The description is fitted as CP437, one byte a glyph, before shown() makes it UTF-8, where a
    // glyph may take several bytes and a byte count would misalign the columns.
    std::string row = pad_left(std::to_string(screen.rank), 4) + (screen.tied ? "= " : "  ") +
                      pad_left(std::to_string(screen.number), 3) +
                      "  " + shown(fit(screen.description, kDescriptionWidth)) + "  " +
                      pad_left(exact_count_text(screen.votes), 5) + "  " + pad_left(percent_text(percent(s, screen)), 5) + "%";
    const std::string b = bar(screen.votes, most, glyphs);
    if (!b.empty()) row += "  " + painted(b, screen.rank == 1 ? kYellow : kCyan, glyphs);
    out += row + "\n";
  }
  out += "\nTotal " + exact_count_text(s.total) + (s.total == 1 ? " vote" : " votes") + ", " + std::to_string(s.voters) +
         (s.voters == 1 ? " registered voter" : " registered voters") + "\n";
  // The unsigned voter count is converted before subtracting, so more voters than votes gives a
  // negative gap instead of wrapping. 24 votes and 21 voters give 3; a gap of 0 adds no line.
  const long double gap = s.total - static_cast<long double>(s.voters);
  if (gap > 0)
    out += exact_count_text(gap) + " more " + (gap == 1 ? "vote" : "votes") +
           " than registered voters: counts the tally started with, or names taken out of voters.dat\n";
  else if (gap < 0)
    out += exact_count_text(-gap) + " more registered " + (gap == -1 ? "voter" : "voters") +
           " than votes: names added to voters.dat by hand, or counts taken out of plx.vot\n";
  if (const std::string note = shared_rank_note(s); !note.empty()) out += note + "\n";
  return out;
}

std::string results_json(const Standings& s) {
  std::string out = "{\"screens\":[";
  for (const auto& screen : s.screens) {
    // The comma depends on the screen numbered 1 coming first.
    if (screen.number > 1) out += ",";
    out += "{\"number\":" + std::to_string(screen.number) + ",\"file\":" + json_string(screen.file) +
           ",\"description\":" + json_string(screen.description) + ",\"votes\":" + exact_count_text(screen.votes) +
           ",\"percent\":" + percent_text(percent(s, screen)) + ",\"rank\":" + std::to_string(screen.rank) + "}";
  }
  return out + "],\"total\":" + exact_count_text(s.total) + ",\"voters\":" + std::to_string(s.voters) + "}\n";
}

}  // namespace bx::admin
