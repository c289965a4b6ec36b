// The key decoder: the same bytes give the same keys whether they arrive in one read,
// byte by byte, or split anywhere the input says, as long as no wait runs out between
// the reads; every key is a character byte or byte 0 and a scan code.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "fuzz.h"
#include "platform/key_decoder.h"

namespace {

constexpr std::int64_t kLater = 1'000'000;  // long after any Esc wait

void append(std::vector<bx::Key>& to, const std::vector<bx::Key>& keys) {
  to.insert(to.end(), keys.begin(), keys.end());
}

// The bytes fed in the given pieces, all at one time, then the wait allowed to run out.
std::vector<bx::Key> decode(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  bx::KeyDecoder d;
  std::vector<bx::Key> keys;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    append(keys, d.feed(bytes.substr(at, cut - at), 0));
    at = cut;
  }
  append(keys, d.feed(bytes.substr(at), 0));
  append(keys, d.flush(kLater));
  FUZZ_CHECK(!d.pending());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The split points come from the end of the input, the bytes from its start.
  std::vector<std::size_t> cuts;
  const std::size_t cut_count = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  std::vector<std::size_t> raw;
  for (std::size_t i = 0; i < cut_count; ++i) raw.push_back(in.ConsumeIntegral<std::uint16_t>());
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  for (std::size_t r : raw) cuts.push_back(bytes.empty() ? 0 : r % (bytes.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < bytes.size(); ++i) every_byte.push_back(i);

  const std::vector<bx::Key> whole = decode(bytes, {});
  for (const bx::Key& k : whole) {
    const bool character = k.code.size() == 1;
    const bool pc_key = k.code.size() == 2 && k.code[0] == '\0';
    FUZZ_CHECK(character || pc_key);
    FUZZ_CHECK(k.fkey == 0 || (pc_key && k.fkey >= 1 && k.fkey <= 10));
  }
  FUZZ_CHECK(decode(bytes, every_byte) == whole);
  FUZZ_CHECK(decode(bytes, cuts) == whole);
  return 0;
}
