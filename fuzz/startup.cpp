// The start-up readers: plx.cfg, the configuration named on the command line, the drop
// file and a COM3 port definition, all from the input. Start-up throws nothing but
// DoorError, and a session it hands over has a finite highest screen and end time.
#include "startup/startup.h"

#include <cmath>

#include "fuzz.h"
#include "ground/errors.h"
#include "support/fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  // plx.cfg, node.cfg, the drop file (under a name of each layout), COM3.DEF, and the
  // command line.
  const auto in = bx::fuzz::parts(bx::fuzz::bytes_of(data, size), 5);
  bx::fuzz::set_files({{"plx.cfg", &in[0]},
                       {"node.cfg", &in[1]},
                       {"DOOR.SYS", &in[2]},
                       {"CALLINFO.BBS", &in[2]},
                       {"COM3.DEF", &in[3]}});
  bx::test::Rig rig;
  rig.s.learn_call().local = false;
  try {
    bx::run_startup(rig.s, in[4].empty() ? std::string("node.cfg") : in[4]);
  } catch (const bx::DoorError&) {
    return 0;
  }
  FUZZ_CHECK(std::isfinite(rig.s.call.highest_screen));
  FUZZ_CHECK(std::isfinite(rig.s.budget.end_time));
  FUZZ_CHECK(rig.s.call.local != rig.line.is_open());
  return 0;
}
