// The telnet codec: the door's data, encoded and read back by a codec, is the data again
// with nothing to answer; any bytes give the same data and answers however they are
// split; and the codec never answers more bytes than it was sent, so no client can make
// the door send without end.
#include "codec/telnet_codec.h"
#include "fuzz.h"

namespace {

bx::TelnetEvents feed(std::string_view bytes, const std::vector<std::size_t>& points) {
  bx::TelnetCodec codec;
  bx::TelnetEvents all;
  for (std::string_view piece : bx::fuzz::pieces(bytes, points)) {
    bx::TelnetEvents e = codec.feed(piece);
    all.data += e.data;
    all.send += e.send;
  }
  FUZZ_CHECK(all.send.size() <= bytes.size());
  FUZZ_CHECK(all.data.size() <= bytes.size());
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bx::fuzz::SplitSeeds splits = bx::fuzz::take_split_seeds(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  // Any bytes from a client, whole and split.
  const bx::TelnetEvents whole = feed(bytes, {});
  for (const auto& points : bx::fuzz::splits_to_compare(splits, bytes.size())) {
    const bx::TelnetEvents split = feed(bytes, points);
    FUZZ_CHECK(split.data == whole.data && split.send == whole.send);
  }

  // The same bytes as the door's data, which come back whole, line ends and all.
  const std::string encoded = bx::TelnetCodec::encode(bytes);
  const bx::TelnetEvents back = feed(encoded, bx::fuzz::split_points(splits, encoded.size()));
  FUZZ_CHECK(back.data == bytes);
  FUZZ_CHECK(back.send.empty());
  return 0;
}
