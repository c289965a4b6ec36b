// The registry: a vote recorded for any name, whatever voters.dat held before, finds
// that name again and counts the vote once; a second vote by the same name changes
// nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include "booth/catalogue.h"
#include "booth/vote.h"
#include "files/text_files.h"
#include "fuzz.h"
#include "ground/errors.h"
#include "ground/text.h"
#include "support/fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  FuzzedDataProvider tail(data, size);
  const int choice = tail.ConsumeIntegralInRange(1, bx::kScreens);
  // voters.dat, then the caller's name as the drop-file reader hands it over: one line,
  // without its control bytes.
  const auto in = bx::fuzz::parts(bx::fuzz::bytes_of(data, tail.remaining_bytes()), 2);
  const std::vector<std::string> name_lines = bx::split_text_lines(in[1]);
  const std::string name = bx::without_control_bytes(name_lines.empty() ? std::string() : name_lines.front());
  const std::string tally = bx::join_crlf(std::vector<std::string>(bx::kScreens, "7"));
  // plx.lck too: the vote record the last input left there would speak for votes of
  // files this input has replaced.
  bx::fuzz::set_files({{std::string(bx::kRegistryFile), &in[0]},
                       {std::string(bx::kTallyFile), &tally},
                       {"plx.log", nullptr},
                       {bx::kVoteLockFile, nullptr}});

  bx::test::Rig rig;
  rig.s.open_activity_log(rig.files.open_log("plx.log", bx::Sync::kEachLine));
  rig.s.learn_call().user_name = name;
  const bool registered = bx::test::registry_has(rig.s, name);
  const bx::Counts held = bx::counts_of(bx::read_tally(rig.files));
  const bx::Recorded first = bx::record_vote(rig.s, held, std::to_string(choice));
  FUZZ_CHECK(first == (registered ? bx::Recorded::kAlreadyVoted : bx::Recorded::kCounted));
  FUZZ_CHECK(bx::test::registry_has(rig.s, name));
  bx::Counts expected = held;
  if (!registered) expected[choice - 1] += 1;
  FUZZ_CHECK(bx::counts_of(bx::read_tally(rig.files)) == expected);

  FUZZ_CHECK(bx::record_vote(rig.s, held, std::to_string(choice)) == bx::Recorded::kAlreadyVoted);
  FUZZ_CHECK(bx::counts_of(bx::read_tally(rig.files)) == expected);
  return 0;
}
