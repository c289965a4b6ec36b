/*
 * Ends the session when the carrier is lost or the door is left. An exit that writes to the caller
 * does so before close_all, DTR is set after it in a remote session, and end_program throws, so
 * guards on the stack still unwind.
 */
#include "dialogue/exits.h"

#include <string>

#include "dialogue/dual_output.h"
#include "ground/errors.h"
#include "session/session.h"

namespace bx {

void carrier_check(Session& s) {
  if (s.call.local) return;
  if (s.line.read_modem_status(s.call.msr_address) & 0x80) return;
  carrier_drop_exit(s);
}

void close_all(Session& s) {
  s.close_activity_log();
  if (s.line.is_open()) s.line.close();
}

void raise_dtr(Session& s) {
  if (s.call.local) return;
  int v = s.line.read_modem_control(s.call.mcr_address);
  s.line.write_modem_control(s.call.mcr_address, v | 1);
}

void end_program(Session& s) {
  s.console.present();
  throw SessionEnded{};
}

void carrier_drop_exit(Session& s) {
  Console& c = s.console;
  c.set_view(1, 25);
  c.clear();
  for (int i = 0; i < 4; ++i) c.write("", true);
  c.set_colour(12, 0);
  // The fixed words take 31 of 80 columns. A 9-letter name gives (51 - 9) / 2 = 21, so the 40
  // characters fill columns 21 to 60.
  c.tab_to((51 - static_cast<int>(s.call.bbs_name.size())) / 2);
  c.write("Carrier Dropped - Returning to " + s.call.bbs_name, true);
  close_all(s);
  raise_dtr(s);
  end_program(s);
}

void door_exit(Session& s) {
  s.close_activity_log();
  say(s, "");
  restore_caller_blinking(s);
  say_colour(s, 15, "\xae ");
  say_colour(s, 9, "Closing the DOOR and returning you to BBS...");
  say_colour(s, 15, " \xaf");
  say(s, "");
  close_all(s);
  raise_dtr(s);
  end_program(s);
}

void immediate_exit(Session& s) {
  // Read before close_all, so the other bits written back are those the register held while the
  // session ran.
  int kept = 0;
  if (!s.call.local) kept = s.line.read_modem_control(s.call.mcr_address) | 1;
  close_all(s);
  if (!s.call.local) s.line.write_modem_control(s.call.mcr_address, kept);
  end_program(s);
}

}  // namespace bx
