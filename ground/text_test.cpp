/*
 * Pins the text helpers to exact results: a table of inputs for numeric_value, then direct checks
 * of number formatting, upper-casing and fitting.
 */
#include "ground/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace bx {
namespace {

// The long rows straddle the limit of a double, just under 2^1024: 257 F digits come to about
// 2^1028 and 350 octal sevens to about 2^1050, so both give 0, while &H1 with 200 zeros is exactly
// 2^800 and must survive.
TEST(NumericValue, ReadsTheNumberATextBeginsWith) {
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"12  ", 12},       {"1 2", 12},        {"3abc", 3},        {"abc", 0},
      {"", 0},            {"  -7", -7},       {"+5", 5},          {"2.5", 2.5},
      {".5", 0.5},        {"1E3", 1000},      {"1d2", 100},       {"1.5e-1x", 0.15},
      {"1 e 2", 100},     {"\t4\r\n2", 42},   {"1e", 1},          {"1e+", 1},
      {"&H3FC", 1020},    {"&h1f", 31},       {"&O17", 15},       {"&17", 15},
      {"&H 3F", 0},       {"&18", 1},         {"-", 0},           {".", 0},
      {"0005", 5},        {"9999x", 9999},    {"1.2.3", 1.2},     {"- 3", -3},
      {"1e999", 0},
      // Too large for a double on any path: 0, never infinity.
      {"&H" + std::string(257, 'F'), 0}, {"&O" + std::string(350, '7'), 0},
      {"&" + std::string(350, '7'), 0},  {"1" + std::string(400, '0'), 0},
      {"&H1" + std::string(200, '0'), std::ldexp(1.0, 800)},  // large is fine
  };
  // The input is printed on failure because the loop gives every row the same source line.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(numeric_value(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberText, BlankBeforeNonNegativeMinusBeforeNegative) {
  EXPECT_EQ(number_text(53), " 53");
  EXPECT_EQ(number_text(0), " 0");
  EXPECT_EQ(number_text(-3), "-3");
  // Negative zero must not show its sign.
  EXPECT_EQ(number_text(-0.0), " 0");
  EXPECT_EQ(plain_number(12), "12");
  EXPECT_EQ(plain_number(2.5), "2.5");
}

TEST(Text, UpperCaseOnlyTouchesAsciiLetters) {
  // Byte 0x82 is an accented letter in CP437 and must stay as it is.
  EXPECT_EQ(upper_ascii("local \x82z"), "LOCAL \x82Z");
  EXPECT_EQ(fit("abc", 5), "abc  ");
  EXPECT_EQ(fit("abcdef", 4), "abcd");
}

}  // namespace
}  // namespace bx
