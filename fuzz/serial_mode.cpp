// The serial mode-string parser and the port definition file plx.dev: nothing but
// DoorError comes out, and a mode that parses has every field in its range.
#include "codec/serial_mode.h"

#include <algorithm>
#include <array>

#include "files/posix_file_system.h"
#include "fuzz.h"
#include "ground/errors.h"
#include "startup/device_file.h"

namespace {

constexpr std::array kSpeeds{75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200};

// A mode refused with DoorError ends the check early; any other exception escapes and stops the
// run as a finding.
void check_mode(const std::string& mode) {
  bx::SerialMode m;
  try {
    m = bx::parse_serial_mode(mode);
  } catch (const bx::DoorError&) {
    return;
  }
  FUZZ_CHECK(m.port >= 1 && m.port <= 4);
  FUZZ_CHECK(std::find(kSpeeds.begin(), kSpeeds.end(), m.speed) != kSpeeds.end());
  FUZZ_CHECK(m.parity == 'E' || m.parity == 'O' || m.parity == 'N');
  FUZZ_CHECK(m.data_bits >= 5 && m.data_bits <= 8);
  FUZZ_CHECK(m.stop_bits == 1 || m.stop_bits == 2);
  FUZZ_CHECK(m.cts_ms >= 0 && m.dsr_ms >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bx::fuzz::enter_scratch_dir();
  const auto input = bx::fuzz::parts(bx::fuzz::bytes_of(data, size), 2);
  check_mode(input[0]);

  // Without a separator in the input, the second part is an empty string, so plx.dev is written
  // empty rather than removed.
  bx::fuzz::set_files({{"plx.dev", &input[1]}});
  for (int port = 1; port <= 4; ++port) {
    // The try stands inside the loop so that a DoorError for one port still lets the later ports
    // be tried. A failed FUZZ_CHECK aborts instead of throwing, so the catch cannot hide it.
    try {
      bx::PosixFileSystem here;
      const std::string device = bx::serial_device(here, port);
      FUZZ_CHECK(!device.empty());
      FUZZ_CHECK(device.find('\0') == std::string::npos);
    } catch (const bx::DoorError&) {
    }
  }
  return 0;
}
