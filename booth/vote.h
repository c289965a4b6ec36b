// Voting: the registry check, the question, and the recording of one vote through the
// vote store (store/vote_store.h), safe when several nodes of the board vote at the
// same moment and when a node dies at any instant of it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "booth/catalogue.h"
#include "files/file_system.h"
#include "store/registry.h"
#include "store/vote_store.h"

namespace bx {

struct Session;

// How long a node waits for another to finish recording before it gives up (error 75).
inline constexpr double kVoteLockPatience = 60;

// The screen an answer to the question picks: its numeric value when that is a whole
// number from 1 to the highest screen number, and at most 10. Anything else (2.5, or 11
// on a board that allows 12) picks none and is asked again, since it would register the
// caller without counting a vote.
std::optional<ScreenNumber> screen_answered(const std::string& answer, double highest_screen);

// Takes the board's vote lock, waiting in passes while another node holds it: the
// sysop's keys and the carrier are served meanwhile, the wait ends as soon as the holder
// lets go, and after kVoteLockPatience the door gives up with 75.
std::unique_ptr<HeldLock> take_vote_lock(Session& s, FileSystem& fs);

// Under the vote lock, finishes or drops a vote left pending by a node that died, before
// the tally is read at the start of the booth.
void recover_board(Session& s);

// Records the caller's vote for the screen the answer picks (std::invalid_argument for
// an answer that picks none: see screen_answered), under the board's vote lock,
// continuing the registry check made when the caller answered V (only what was appended
// since is read): a name found there means another node of the same caller voted
// meanwhile, and nothing changes. The counts come from plx.vot as it is now; when it has
// gone since the menu was read, the counts the session holds are the base (no node can
// have added to a file that is not there); a plx.vot that is there but short is an error.
// Then, with the lock released, the vote log line "<name> voted for screen #<answer>"
// goes to the open activity log.
Recorded record_vote(Session& s, RegistryCheck& check, const Counts& held, const std::string& answer);
// The same with a registry check of its own.
Recorded record_vote(Session& s, const Counts& held, const std::string& answer);

// The caller's "V" in the menu: registry check, question, recording, thanks, reload of
// the tally fields. Returns when the menu is to be drawn again.
void vote(Session& s, Catalogue& c);

}  // namespace bx
