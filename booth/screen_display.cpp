#include "booth/screen_display.h"

#include <memory>

#include "codec/ansi_renderer.h"
#include "codec/sauce.h"
#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "files/file_system.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "session/session.h"
#include "supervision/status_line.h"

namespace bx {
namespace {

// The flags of the SAUCE record that ends a file whose byte 26 stands at eof_at: only its
// last 128 bytes are read, however much lies between. The record only colours the
// sysop's view, so a file without one, or one that cannot be read, simply has none.
bool ice_colours_of(FileReader& in, std::uint64_t size, std::uint64_t eof_at) {
  const std::uint64_t record = kSauceRecordBytes;
  if (size < record || size - record <= eof_at) return false;
  char buf[kSauceRecordBytes];
  std::size_t got = 0;
  try {
    in.seek(size - record);
    while (got < sizeof buf)
      if (const std::size_t n = in.read(buf + got, sizeof buf - got)) got += n;
      else break;
  } catch (const DoorError&) {
    return false;
  }
  if (got != sizeof buf) return false;
  const auto sauce = read_sauce(std::string_view(buf, sizeof buf));
  return sauce && sauce->ice_colours();
}

}  // namespace

// Screen names come from plx.lst, so only a plain file is read: a directory, a FIFO or a
// device fails at once (75, the board files' own open) instead of hanging the door or
// feeding it without end, and a file whose art runs past kMaxScreenBytes fails (7)
// instead of being taken into memory whole.
ScreenFile read_screen_file(FileSystem& fs, const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos)
    throw DoorError{err::kBadName, "empty or bad screen file name"};
  const std::unique_ptr<FileReader> in = fs.open(name);
  ScreenFile file;
  std::string& data = file.art;
  char buf[65536];
  while (const std::size_t n = in->read(buf, sizeof buf)) {
    const std::string_view chunk(buf, n);
    const std::size_t eof = chunk.find('\x1a');
    const std::size_t before = data.size();
    data.append(chunk.substr(0, eof));
    if (data.size() > kMaxScreenBytes) throw DoorError{err::kOutOfMemory, name + " is too big to show"};
    if (eof != std::string_view::npos) {
      file.ice_colours = ice_colours_of(*in, in->stamp().size, before + eof);
      break;
    }
  }
  return file;
}

std::string read_screen(FileSystem& fs, const std::string& name) { return read_screen_file(fs, name).art; }

void screen_display(Session& s, const std::string& file_name, CarrierChecks carrier) {
  const bool carrier_each_line = carrier == CarrierChecks::kEveryWrite;
  const ScreenFile file = read_screen_file(board_files(s), file_name);
  const std::string& bytes = file.art;
  s.console.draw_ansi(bytes, file.ice_colours);
  {
    // The art may have covered the status rows. The redraw is a shared step, so a
    // failure inside it is not charged to the screen being shown.
    LocationGuard shared(s, 0);
    status_line_redraw(s);
  }
  if (s.call.local) return;
  // Blinking that the last screen left off comes back with this screen's first bytes, and
  // this screen's own say stays for the next (prepared iCE art keeps it off while shown).
  const std::string blink_on = begin_caller_screen(s, private_mode_left(bytes, 35) == true);
  const std::size_t chunk = s.line.gather_limit();
  if (chunk == 0) {
    // A line with modem lines: every line goes out after its own clear-to-send wait.
    if (!blink_on.empty()) {
      cts_wait(s);
      s.line.write(blink_on, false);
    }
    for_each_screen_line(bytes, [&](std::string_view line) {
      cts_wait(s);
      if (carrier_each_line) carrier_check(s);
      s.line.write(line, true);
    });
    return;
  }
  // A line that gathers anyway gets the screen in writes of its gathering size, each
  // after one clear-to-send wait and check point (and carrier check), not one per line.
  std::string out = blink_on;
  auto send = [&] {
    cts_wait(s);
    if (carrier_each_line) carrier_check(s);
    s.line.write(out, false);
    out.clear();
  };
  for_each_screen_line(bytes, [&](std::string_view line) {
    out.append(line);
    out += '\r';
    if (out.size() >= chunk) send();
  });
  if (!out.empty()) send();
}

}  // namespace bx
