// The UTF-8 filter of the caller's line: what a caller types comes out the same however
// the reads split it; and every CP437 text the door sends, read back by the filter, is
// that text again.
#include "codec/utf8_codec.h"
#include "fuzz.h"

namespace {

std::string decode(std::string_view bytes, const std::vector<std::size_t>& points) {
  bx::Utf8Codec codec;
  std::string out;
  for (std::string_view piece : bx::fuzz::pieces(bytes, points)) out += codec.decode(piece);
  FUZZ_CHECK(out.size() <= bytes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bx::fuzz::SplitSeeds splits = bx::fuzz::take_split_seeds(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const std::string whole = decode(bytes, {});
  for (const auto& points : bx::fuzz::splits_to_compare(splits, bytes.size()))
    FUZZ_CHECK(decode(bytes, points) == whole);

  const std::string utf8 = bx::Utf8Codec::encode(bytes);
  FUZZ_CHECK(decode(utf8, bx::fuzz::split_points(splits, utf8.size())) == bytes);
  return 0;
}
