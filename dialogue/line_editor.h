// Every answer of the caller or the sysop is read here: keyboard and caller merged, echo
// on both sides, backspace, a 255-byte line, ";" stacking, and the 300-second time-out.
#pragma once

#include <optional>
#include <string>

namespace bx {

struct Session;

inline constexpr int kInputTimeoutMinutes = 5;
inline constexpr std::size_t kMaxLine = 255;

// The next key from the caller's line, as today's terminals send their keys: DEL (127)
// is Backspace (8), and an Enter sent as CR LF, CR NUL or a lone LF is one CR. Nothing
// when no byte waits, or only the second half of an Enter did.
std::optional<char> read_caller_key(Session& s);

// Reads one line where the cursor stands, after the prompt its caller wrote, and returns
// it as typed (an empty output that stays on the line comes first, so the time checks run
// before the wait). May end the session instead: time-out, lost carrier, expired time.
std::string line_editor(Session& s);

// The answer being read starts again from nothing, with `seconds` from now to finish
// (after the sysop's chat, which interrupted it); what was typed stays on the screens.
void restart_answer(Session& s, double seconds);

// "Press [ENTER] to continue..." and one line, which is dropped.
void continue_prompt(Session& s);

// The time-out exit: the message on both sides, close, raise DTR.
[[noreturn]] void timeout_exit(Session& s);

}  // namespace bx
