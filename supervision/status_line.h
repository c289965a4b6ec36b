// The sysop's two status rows (24 and 25) below the main area.
#pragma once

namespace bx {

struct Session;

// Redraws both rows; leaves the view region at rows 1-23, the console in yellow on black
// and the cursor at row 2, column 1 (and sends the caller a line of 79 blanks).
void status_line_redraw(Session& s);

}  // namespace bx
