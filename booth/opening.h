// The opening of the booth: clear both screens, turn away a caller without ANSI, the two
// opening screens with their pauses, and the entry log line in plx.log.
#pragma once

namespace bx {

struct Session;

inline constexpr const char* kActivityLog = "plx.log";

// Whether the drop file says the caller's terminal shows ANSI colour (always true for the
// command line LOCAL): line 6 exactly "COLOR" for the first layout and for none, line 39
// exactly "Y" for the second.
bool caller_has_ansi(const Session& s);

// Runs the opening and leaves the activity log open in the session. A caller without ANSI is
// told so and leaves through the door exit, with nothing logged.
void opening(Session& s);

// Both cursors to row 23, column 1, then the continue prompt.
void park_and_continue(Session& s);

}  // namespace bx
