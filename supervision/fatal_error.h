// The fatal error handler: the reason on both screens, one line in plx.err, the closing
// banner and the immediate exit.
#pragma once

#include <string>

namespace bx {

struct Session;

inline constexpr const char* kClosingBanner =
    "\xae Closing the QMZ DOOR and returning to BBS -- Please Wait \xaf";

// Never returns. A failure inside it ends the session at once (still raising DTR).
[[noreturn]] void fatal_error(Session& s, int number, int location);

// "Ballotrix ERROR 53 at line 0 on 12-21-1994 at 14:05:33".
std::string error_log_line(Session& s, int number, int location);

}  // namespace bx
