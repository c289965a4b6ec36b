// Text helpers shared by every part of the door. All texts are CP437 byte strings.
#pragma once

#include <string>
#include <string_view>

namespace bx {

// The number a text begins with: sign, digits, fraction, exponent (E or D), with blanks,
// tabs, CR and LF skipped anywhere; &H hexadecimal, &O or & octal. Always finite: 0 for
// no number, and for one too large for a double on any of the three paths.
double numeric_value(std::string_view text);

// The text with its control bytes (0 to 31 and 127) taken out; the CP437 letters and
// signs 128 to 255 stay. Outside texts pass through it before they reach a file, a log
// or a screen, where such bytes would split lines or act on the sysop's terminal.
std::string without_control_bytes(std::string_view text);

// Only the letters a to z change; every other byte stays.
std::string upper_ascii(std::string_view text);

// A number as the door writes it: a leading blank when 0 or more, else a minus sign
// (" 53", " 0", "-3"). Whole numbers carry no fraction.
std::string number_text(double value);

// The digits alone, shortest form ("12", "0"), as counts are stored.
std::string plain_number(double value);

// Cut or pad on the right with spaces to exactly width bytes.
std::string fit(std::string_view text, std::size_t width);

}  // namespace bx
