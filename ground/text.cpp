/*
 * Reads numbers out of loose text, writes them back, and filters or pads byte strings.
 * numeric_value hands text starting with & to radix_value; for anything else it gathers a clean
 * decimal string and lets strtod convert it. number_text adds its leading blank to what
 * plain_number formats.
 */
#include "ground/text.h"

#include <cmath>
#include <cstdio>

namespace bx {
namespace {

bool skippable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Stops at the first byte that is no digit of the base, blanks included: "&18" gives 1 and "&H 3F"
// gives 0.
double radix_value(std::string_view t, std::size_t i, int base) {
  double v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    v = v * base + d;
  }
  // Enough digits overflow to infinity; a number too large to hold is 0 on every path.
  return std::isfinite(v) ? v : 0;
}

}  // namespace

double numeric_value(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && skippable(t[i])) ++i;
  if (i < t.size() && t[i] == '&') {
    ++i;
    if (i < t.size() && (t[i] == 'H' || t[i] == 'h')) return radix_value(t, i + 1, 16);
    if (i < t.size() && (t[i] == 'O' || t[i] == 'o')) return radix_value(t, i + 1, 8);
    return radix_value(t, i, 8);
  }
  // Gather the characters of the number with the blanks taken out, then convert.
  std::string s;
  // Moves i past blanks but not past the character it returns, so each ++i needs a fresh peek; -1
  // marks the end.
  auto peek = [&]() -> int {
    while (i < t.size() && skippable(t[i])) ++i;
    return i < t.size() ? static_cast<unsigned char>(t[i]) : -1;
  };
  int c = peek();
  if (c == '+' || c == '-') { s += static_cast<char>(c); ++i; c = peek(); }
  bool digits = false;
  while (c >= '0' && c <= '9') { s += static_cast<char>(c); ++i; digits = true; c = peek(); }
  if (c == '.') {
    s += '.'; ++i; c = peek();
    while (c >= '0' && c <= '9') { s += static_cast<char>(c); ++i; digits = true; c = peek(); }
  }
  if (!digits) return 0;
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    std::size_t save = i;
    // strtod knows no D exponent, so either letter is stored as e: "1d2" becomes "1e2", 100.
    std::string exp = "e";
    ++i; c = peek();
    if (c == '+' || c == '-') { exp += static_cast<char>(c); ++i; c = peek(); }
    bool exp_digits = false;
    while (c >= '0' && c <= '9' && exp.size() < 8) { exp += static_cast<char>(c); ++i; exp_digits = true; c = peek(); }
    // An exponent without digits is dropped, so "1e+" converts as "1".
    if (exp_digits) s += exp; else i = save;
  }
  double v = std::strtod(s.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

std::string without_control_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 128 up would compare as negative and be lost without this
    // cast.
    auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127) out += c;
  }
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string plain_number(double value) {
  char buf[64];
  // Whole values below 1e15 keep all their digits; others get seven significant ones. The zero
  // test turns -0.0 into 0.0, which would otherwise print as "-0".
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", std::fabs(value) == 0 ? 0.0 : value);
  else
    std::snprintf(buf, sizeof buf, "%.7g", value);
  return buf;
}

std::string number_text(double value) {
  std::string s = plain_number(value);
  return s[0] == '-' ? s : " " + s;
}

std::string fit(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

}  // namespace bx
