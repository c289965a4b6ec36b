// The sysop's own keys at the local console: chat with the caller, send the caller back
// to the BBS, drop to the shell. Each runs as a key-trap handler at a check point.
#pragma once

namespace bx {

struct Session;

// F7: a chat with the caller until the sysop presses Esc or F8; the time spent is not
// charged, and an interrupted answer starts again empty with 240 seconds to finish.
void sysop_chat(Session& s);

// F10: the farewell on both sides, close, raise DTR, end.
[[noreturn]] void return_to_bbs(Session& s);

// Alt-D: the sysop's interactive shell on the local terminal; afterwards the screen is
// repainted, the status line redrawn and the interrupted step resumes.
void drop_to_shell(Session& s);

}  // namespace bx
