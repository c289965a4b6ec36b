// The voting booth: opening screens, catalogue and tally, the menu, viewing and voting.
#pragma once

namespace bx {

struct Session;

// From the hand-over after start-up to the end of the session; never returns.
[[noreturn]] void run_booth(Session& s);

}  // namespace bx
