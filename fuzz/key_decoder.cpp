// The key decoder: the same bytes give the same keys whether they arrive in one read,
// byte by byte, or split anywhere the input says, as long as no wait runs out between
// the reads; every key is a character byte or byte 0 and a scan code.
#include "codec/key_decoder.h"

#include "fuzz.h"

namespace {

constexpr std::int64_t kLater = 1'000'000;  // long after any Esc wait

// The bytes fed in the given pieces, all at one time, then the wait allowed to run out.
std::vector<bx::Key> decode(std::string_view bytes, const std::vector<std::size_t>& points) {
  bx::KeyDecoder d;
  std::vector<bx::Key> keys;
  auto append = [&keys](const std::vector<bx::Key>& more) { keys.insert(keys.end(), more.begin(), more.end()); };
  for (std::string_view piece : bx::fuzz::pieces(bytes, points)) append(d.feed(piece, 0));
  append(d.flush(kLater));
  FUZZ_CHECK(!d.pending());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bx::fuzz::SplitSeeds splits = bx::fuzz::take_split_seeds(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const std::vector<bx::Key> whole = decode(bytes, {});
  for (const bx::Key& k : whole) {
    const bool character = k.code.size() == 1;
    const bool pc_key = k.code.size() == 2 && k.code[0] == '\0';
    FUZZ_CHECK(character || pc_key);
    FUZZ_CHECK(k.fkey == 0 || (pc_key && k.fkey >= 1 && k.fkey <= 10));
  }
  for (const auto& points : bx::fuzz::splits_to_compare(splits, bytes.size()))
    FUZZ_CHECK(decode(bytes, points) == whole);
  return 0;
}
