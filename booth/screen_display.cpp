#include "booth/screen_display.h"

#include "startup/session.h"
#include "supervision/status_line.h"
#include "terminal/dual_output.h"
#include "terminal/exits.h"
#include "terminal/files.h"

namespace bx {

void screen_display(Session& s, const std::string& file_name, bool carrier_each_line) {
  const std::string bytes = read_file_bytes(file_name);
  s.console.draw_ansi(bytes);
  {
    // The art may have covered the status rows. The redraw is a shared step, so a
    // failure inside it is not charged to the screen being shown.
    LocationGuard shared(s, 0);
    status_line_redraw(s);
  }
  if (s.local) return;
  for (const std::string& line : split_text_lines(bytes)) {
    cts_wait(s);
    if (carrier_each_line) carrier_check(s);
    s.line.write(line, true);
  }
}

}  // namespace bx
