// Placeholder until the booth lands.
#include "booth/booth.h"
#include "startup/session.h"
#include "terminal/dual_output.h"
#include "terminal/exits.h"
#include "terminal/line_editor.h"
namespace bx {
void run_booth(Session& s) {
  say(s, "Ballotrix");
  continue_prompt(s);
  door_exit(s);
}
}  // namespace bx
