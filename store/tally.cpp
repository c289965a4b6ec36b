#include "store/tally.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "files/text_files.h"
#include "ground/errors.h"
#include "ground/text.h"

namespace bx {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The line without the blanks around it, when that is a sign and digits; else empty.
std::string_view whole_number(std::string_view line) {
  std::size_t b = 0, e = line.size();
  while (b < e && blank(line[b])) ++b;
  while (e > b && blank(line[e - 1])) --e;
  const std::string_view run = line.substr(b, e - b);
  const std::size_t first_digit = !run.empty() && (run[0] == '-' || run[0] == '+') ? 1 : 0;
  if (run.size() == first_digit) return {};
  for (std::size_t i = first_digit; i < run.size(); ++i)
    if (!digit(run[i])) return {};
  return run;
}

[[noreturn]] void too_large(std::string_view what) {
  throw DoorError{err::kInvalidArgument, "tally count " + std::string(what.substr(0, 40)) +
                                             " is too large to be counted exactly"};
}

// A sign and digits, exactly; the leading zeros do not count towards its size.
double exact_value(std::string_view run) {
  const bool negative = run[0] == '-';
  std::string_view digits = run.substr(run[0] == '-' || run[0] == '+' ? 1 : 0);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  std::int64_t v = 0;
  // 17 digits and more are past 2^53 in any case (and might not fit the 64 bits).
  if (digits.size() > 16) too_large(run);
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (v > kMaxExactWhole) too_large(run);
  return negative ? -static_cast<double>(v) : static_cast<double>(v);
}

// A count that is no whole number (a sysop's hand edit) is read back from its first four
// characters only, so it is written without a leading zero (".25", as such a line holds
// it), and one that still needs more than four would come back as another number.
std::string fraction_text(double count) {
  std::string text = plain_number(count);
  if (text.starts_with("0.")) text.erase(0, 1);
  else if (text.starts_with("-0.")) text.erase(1, 1);
  if (numeric_value(fit(text, kTallyWidth)) != count)
    throw DoorError{err::kInvalidArgument, "tally count " + text + " cannot be stored exactly in " +
                                               std::to_string(kTallyWidth) + " characters"};
  return text;
}

}  // namespace

std::string tally_field(std::string_view line) {
  const std::string_view run = whole_number(line);
  if (run.size() > kTallyWidth && run.size() <= kMaxCountChars) return std::string(run);
  return fit(line, kTallyWidth);
}

bool tally_line_is_count(std::string_view line) {
  const std::string_view run = whole_number(line);
  if (run.empty() || run.size() > kMaxCountChars) return false;
  try {
    exact_value(run);
  } catch (const DoorError&) {
    return false;
  }
  return true;
}

double count_of(std::string_view line) {
  const std::string_view run = whole_number(line);
  if (!run.empty()) return exact_value(run);
  const double v = numeric_value(fit(line, kTallyWidth));
  if (!std::isfinite(v) || std::fabs(v) > kMaxExactCount) too_large(fit(line, kTallyWidth));
  return v;
}

Counts counts_of(const TallyFields& fields) {
  Counts counts{};
  for (int k = 0; k < kScreens; ++k) counts[k] = count_of(fields[k]);
  return counts;
}

Counts counts_of_tally(std::string_view bytes) {
  const std::vector<std::string> lines = split_text_lines(bytes);
  if (lines.size() < static_cast<std::size_t>(kScreens))
    throw DoorError{err::kPastEnd, std::string("read past the end of ") + kTallyFile};
  Counts counts{};
  for (int k = 0; k < kScreens; ++k) counts[k] = count_of(lines[k]);
  return counts;
}

std::string count_text(double count) {
  if (count != std::floor(count)) return fraction_text(count);
  if (std::fabs(count) > kMaxExactCount) too_large(plain_number(count));
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(count));
  return std::string(buf, written.ptr);
}

std::string exact_count_text(long double count) {
  // Ten counts of at most 2^53 each sum to less than 2^57: an int64 holds every total.
  if (count == std::floor(count) && std::fabs(count) < 0x1p62L) {
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(count));
    return std::string(buf, written.ptr);
  }
  return plain_number(static_cast<double>(count));
}

std::string tally_content(const Counts& counts) {
  std::string content;
  for (double count : counts) {
    content += count_text(count);
    content += "\r\n";
  }
  return content;
}

Counts with_vote(Counts counts, double choice) {
  for (int k = 1; k <= kScreens; ++k) {
    if (choice != k) continue;
    if (counts[k - 1] >= kMaxExactCount) too_large(count_text(counts[k - 1]) + " + 1");
    counts[k - 1] += 1;
  }
  return counts;
}

}  // namespace bx
