// Placeholder until the sysop functions land.
#include "supervision/sysop.h"
#include "supervision/status_line.h"
#include "supervision/fatal_error.h"
#include "startup/session.h"
#include "terminal/exits.h"
namespace bx {
void sysop_chat(Session&) {}
// DTR is raised after the close, so that closing the port cannot undo it.
void return_to_bbs(Session& s) { close_all(s); raise_dtr(s); end_program(s); }
void drop_to_shell(Session&) {}
void status_line_redraw(Session&) {}
// Has to end in a call that never returns, because the header declares it [[noreturn]].
void fatal_error(Session& s, int, int) { immediate_exit(s); }
std::string error_log_line(Session&, int, int) { return {}; }
}  // namespace bx
