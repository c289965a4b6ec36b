// The drop file the BBS writes for the door: its layouts (the two of the DOS boards and
// DOOR32.SYS), the local login, and the hand-over of the line to the serial set-up.
#pragma once

#include <string>

#include "session/session.h"

namespace bx {

// Reads the file named by the drop-file path into the drop-file lines (at most 80),
// sets the kind, the user name and whether the caller has ANSI, and either marks a
// local login or sets up the line. A file named door32.sys (in any case) is read with
// the DOOR32.SYS layout; otherwise the last three letters choose (BBS, SYS, none).
// A DOOR32.SYS comm type other than 0, 1 or 2 throws DoorError 68.
void interpret_drop_file(Session& s);

// The drop-file line that holds the minutes left for a kind; 0 when it has none.
int drop_minutes_line(DropKind kind);

}  // namespace bx
