#include "booth/booth.h"

#include "booth/catalogue.h"
#include "booth/menu.h"
#include "booth/opening.h"
#include "booth/vote.h"
#include "session/session.h"

namespace bx {

void run_booth(Session& s) {
  opening(s);
  // A vote that a crash interrupted is finished or dropped before anyone sees the tally;
  // only then is anything forced to the disk before the menu.
  recover_board(s);
  Catalogue catalogue = load_catalogue(board_files(s));
  run_menu(s, catalogue);
}

}  // namespace bx
