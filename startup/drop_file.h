// The drop file the BBS writes for the door: its two layouts, the local login, and the
// hand-over of port, speed and data format to the serial set-up.
#pragma once

#include <string>

namespace bx {

struct Session;

// Reads the file named by the drop-file path into the drop-file lines (at most 80),
// sets the kind and the user name, and either marks a local login or sets up the line.
void interpret_drop_file(Session& s);

}  // namespace bx
