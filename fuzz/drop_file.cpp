// The drop-file readers: the same bytes read in every layout throw nothing but
// DoorError, and a remote call hands the serial line a mode string whose parser, too,
// throws nothing else.
#include "startup/drop_file.h"

#include <array>

#include "codec/serial_mode.h"
#include "fuzz.h"
#include "ground/errors.h"
#include "startup/device_file.h"
#include "support/fakes.h"

namespace {

// One name for each layout the readers know (the ending picks it).
constexpr std::array kLayouts{"DOOR.SYS", "CALLINFO.BBS", "DROP.TXT", "door32.sys"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  const std::string bytes(bx::fuzz::bytes_of(data, size));
  // COM3 and COM4 read their register addresses from a file; give them the same bytes.
  bx::fuzz::set_files({{"COM3.DEF", &bytes}, {"COM4.DEF", &bytes}});
  for (const char* layout : kLayouts) {
    bx::fuzz::set_files({{layout, &bytes}});
    bx::test::Rig rig;
    rig.s.learn_call().local = false;
    rig.s.learn_call().drop_path = layout;
    rig.s.learn_call().port_speed = "NO";
    try {
      bx::interpret_drop_file(rig.s);
    } catch (const bx::DoorError&) {
      continue;
    }
    FUZZ_CHECK(rig.s.call.local != rig.line.is_open());
    if (!rig.s.call.local) {
      try {
        bx::parse_serial_mode(rig.line.mode);
      } catch (const bx::DoorError&) {
      }
    }
  }
  return 0;
}
