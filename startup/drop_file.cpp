#include "startup/drop_file.h"

#include <algorithm>
#include <vector>

#include "startup/serial_setup.h"
#include "session/session.h"
#include "startup/small_file.h"
#include "terminal/files.h"
#include "terminal/text.h"

namespace bx {

void interpret_drop_file(Session& s) {
  check_small_file(s.drop_path);
  // The table holds lines 1 to 80; a longer file is accepted and the rest ignored, since
  // no line past 39 means anything to the door.
  std::vector<std::string> lines = split_text_lines(read_file_bytes(s.drop_path));
  s.drop_lines.fill(std::string());
  std::size_t n = std::min(lines.size(), s.drop_lines.size());
  std::move(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n), s.drop_lines.begin());
  auto line = [&s](int k) -> const std::string& { return s.drop_lines[static_cast<std::size_t>(k - 1)]; };

  const std::string& path = s.drop_path;
  std::string ending = upper_ascii(path.size() >= 3 ? path.substr(path.size() - 3) : path);
  if (ending == "BBS") s.drop_kind = DropKind::First;
  else if (ending == "SYS") s.drop_kind = DropKind::Second;
  else s.drop_kind = DropKind::None;

  if (s.drop_kind == DropKind::First) s.user_name = line(1);
  else if (s.drop_kind == DropKind::Second) s.user_name = line(10);
  // Control bytes are no part of a name: taken out here, the one place a name comes in,
  // they never reach the registry, the logs or the status line.
  s.user_name = without_control_bytes(s.user_name);

  bool second = s.drop_kind == DropKind::Second;
  bool local_login = second ? line(1).starts_with("COM0") : line(28) == "LOCAL";
  if (local_login) {
    s.local = true;
    s.speed_text = "Local";
    return;
  }
  std::string port = second ? line(1).substr(0, 4) : line(29);
  std::string data_format = second ? line(3) : line(27).substr(0, 1);
  setup_serial_line(s, port, numeric_value(line(2)), data_format);
}

}  // namespace bx
