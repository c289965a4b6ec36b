#include "booth/catalogue.h"

#include <cctype>

#include "terminal/files.h"
#include "terminal/text.h"

namespace bx {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The digits of a line that holds nothing but a run of digits (blanks around it allowed).
std::string_view digit_run(std::string_view line) {
  std::size_t b = 0, e = line.size();
  while (b < e && blank(line[b])) ++b;
  while (e > b && blank(line[e - 1])) --e;
  std::string_view run = line.substr(b, e - b);
  for (char c : run)
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  return run;
}

}  // namespace

std::string tally_field(std::string_view line) {
  std::string_view run = digit_run(line);
  if (run.size() > kTallyWidth && run.size() <= kMaxCountDigits) return std::string(run);
  return fit(line, kTallyWidth);
}

bool tally_line_is_count(std::string_view line) {
  const std::size_t digits = digit_run(line).size();
  return digits >= 1 && digits <= kMaxCountDigits;
}

Counts counts_of(const TallyFields& fields) {
  Counts counts{};
  for (int k = 0; k < kScreens; ++k) counts[k] = numeric_value(fields[k]);
  return counts;
}

Catalogue load_catalogue() {
  Catalogue c;
  {
    TextReader lst(kCatalogueFile);
    for (auto& screen : c.screens) screen.file = lst.read_line();
    for (auto& screen : c.screens) screen.description = fit(lst.read_line(), kDescriptionWidth);
  }
  c.tally = read_tally();
  return c;
}

TallyFields read_tally() {
  TextReader vot(kTallyFile);
  TallyFields fields;
  for (auto& field : fields) field = tally_field(vot.read_line());
  return fields;
}

void reload_tally(Catalogue& c) { c.tally = read_tally(); }

void store_tally(const Counts& counts) {
  std::string content;
  for (double count : counts) {
    content += plain_number(count);
    content += "\r\n";
  }
  write_file_atomic(kTallyFile, content);
}

}  // namespace bx
