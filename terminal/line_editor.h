// Every answer of the caller or the sysop is read here: keyboard and caller merged, echo
// on both sides, backspace, a 255-byte line, ";" stacking, and the 300-second time-out.
#pragma once

#include <string>

namespace bx {

struct Session;

inline constexpr int kInputTimeoutMinutes = 5;
inline constexpr std::size_t kMaxLine = 255;

// Writes the output text as a prompt, reads one line and returns it as typed. May end the
// session instead: time-out, lost carrier, expired time.
std::string line_editor(Session& s);

// "Press [ENTER] to continue..." and one line, which is dropped.
void continue_prompt(Session& s);

// The time-out exit: the message on both sides, close, raise DTR.
[[noreturn]] void timeout_exit(Session& s);

}  // namespace bx
