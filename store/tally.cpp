#include "store/tally.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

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
std::int64_t exact_value(std::string_view run) {
  const bool negative = run[0] == '-';
  std::string_view digits = run.substr(run[0] == '-' || run[0] == '+' ? 1 : 0);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  std::int64_t v = 0;
  // 17 digits and more are past 2^53 in any case (and might not fit the 64 bits).
  if (digits.size() > 16) too_large(run);
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (v > kMaxExactWhole) too_large(run);
  return negative ? -v : v;
}

// The decimal form of a count that is no whole number, without a leading zero (".25",
// as such a line holds it, "-2.5"): its thousandths with the trailing zeros left out.
std::string fraction_text(Count count) {
  const std::int64_t t = count.thousandths();
  const std::uint64_t size = t < 0 ? 0 - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
  std::string decimals = std::to_string(1000 + size % 1000).substr(1);
  decimals.erase(decimals.find_last_not_of('0') + 1);
  const std::uint64_t whole = size / 1000;
  return (t < 0 ? "-" : "") + (whole ? std::to_string(whole) : std::string()) + "." + decimals;
}

}  // namespace

ScreenNumber::ScreenNumber(int number) : number_(number) {
  if (number < 1 || number > kScreens) throw std::out_of_range("no screen is numbered " + std::to_string(number));
}

std::optional<ScreenNumber> ScreenNumber::named_by(double value) {
  for (int k = 1; k <= kScreens; ++k)
    if (value == k) return ScreenNumber(k);
  return std::nullopt;
}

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

Count count_of(std::string_view line) {
  const std::string_view run = whole_number(line);
  if (!run.empty()) return Count(exact_value(run));
  const std::string field = fit(line, kTallyWidth);
  const double v = numeric_value(field);
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(kMaxExactWhole)) too_large(field);
  if (v == std::floor(v)) return Count(static_cast<std::int64_t>(v));
  // A fraction: it is held only when its thousandths are all of it, read back the same.
  const Count count = Count::in_thousandths(std::llround(v * 1000));
  if (numeric_value(fraction_text(count)) != v)
    throw DoorError{err::kInvalidArgument, "tally count " + field + " has more than three decimals and cannot be "
                                                                    "counted exactly"};
  return count;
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

std::string count_text(Count count) {
  if (count.whole()) return std::to_string(count.thousandths() / 1000);
  // A fraction is read back from its first four characters only.
  std::string text = fraction_text(count);
  if (text.size() > kTallyWidth)
    throw DoorError{err::kInvalidArgument, "tally count " + text + " cannot be stored exactly in " +
                                               std::to_string(kTallyWidth) + " characters"};
  return text;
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
  for (const Count count : counts) {
    content += count_text(count);
    content += "\r\n";
  }
  return content;
}

Counts with_vote(Counts counts, ScreenNumber screen) {
  Count& count = counts[screen.index()];
  if (count >= Count(kMaxExactWhole)) too_large(count_text(count) + " + 1");
  count = count + 1;
  return counts;
}

}  // namespace bx
