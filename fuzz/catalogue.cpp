// The catalogue and tally: loading any plx.lst and plx.vot throws nothing but DoorError
// and gives 40-character descriptions; a vote added to the counts the menu shows, stored
// and read back, gives exactly those counts, or is refused and leaves the tally as it was.
#include "booth/catalogue.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "files/posix_file_system.h"
#include "fuzz.h"
#include "ground/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  FuzzedDataProvider tail(data, size);
  const int choice = tail.ConsumeIntegralInRange(0, bx::kScreens - 1);
  const auto in = bx::fuzz::parts(bx::fuzz::bytes_of(data, tail.remaining_bytes()), 2);
  bx::fuzz::set_files({{bx::kCatalogueFile, &in[0]}, {std::string(bx::kTallyFile), &in[1]}});

  bx::PosixFileSystem here;
  bx::Catalogue c;
  try {
    c = bx::load_catalogue(here);
  } catch (const bx::DoorError&) {
    return 0;
  }
  for (const bx::ScreenEntry& e : c.screens) FUZZ_CHECK(e.description.size() == bx::kDescriptionWidth);
  for (const std::string& field : c.tally) FUZZ_CHECK(field.size() >= bx::kTallyWidth);

  bx::Counts counts;
  try {
    // A count the door cannot hold exactly is a clear error.
    counts = bx::counts_of(c.tally);
  } catch (const bx::DoorError&) {
    return 0;
  }
  for (const bx::Count n : counts) FUZZ_CHECK(n >= bx::Count(-bx::kMaxExactWhole) && n <= bx::Count(bx::kMaxExactWhole));
  counts[choice] += 1;
  try {
    bx::store_tally(here, counts);
  } catch (const bx::DoorError&) {
    // A count the door cannot store exactly is refused; the old tally stays.
    FUZZ_CHECK(bx::counts_of(bx::read_tally(here)) == bx::counts_of(c.tally));
    return 0;
  }
  FUZZ_CHECK(bx::counts_of(bx::read_tally(here)) == counts);
  return 0;
}
