// numeric_value on any text: always a finite number; blanks before it change nothing;
// and a whole number the door writes with plain_number reads back as the same number.
#include <cmath>

#include "fuzz.h"
#include "ground/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = bx::fuzz::bytes_of(data, size);
  const double v = bx::numeric_value(text);
  FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(bx::numeric_value(" \t\r\n" + std::string(text)) == v);
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    FUZZ_CHECK(bx::numeric_value(bx::plain_number(v)) == v);
    FUZZ_CHECK(bx::numeric_value(bx::number_text(v)) == v);
  }
  return 0;
}
