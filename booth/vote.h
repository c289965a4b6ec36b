// Voting: the registry check, the question, and the recording of one vote, safe when
// several nodes of the board vote at the same moment.
#pragma once

#include <string>

#include "booth/catalogue.h"
#include "booth/vote_lock.h"

namespace bx {

struct Session;

inline constexpr const char* kRegistryFile = "voters.dat";
// How long a node waits for another to finish recording before it gives up (error 75).
inline constexpr double kVoteLockPatience = 60;

// The bytes of voters.dat with every byte 26 taken out. Unlike the door's other files a
// byte 26 does not end the registry: an editor may leave one at the end, the door appends
// after it, and every name beyond it is a vote that was recorded. Its text lines are the
// names. A missing voters.dat throws 53.
std::string registry_data();

// Whether a line of voters.dat equals the name exactly (case and blanks count); a byte 26
// in it ends nothing, so names appended after an editor's end mark count. A missing
// voters.dat throws 53.
bool registry_has(const std::string& name);

// Whether an answer to the question picks a screen: its numeric value is a whole number
// from 1 to the highest screen number, and at most 10. Anything else (2.5, or 11 on a
// board that allows 12) is asked again, since it would register the caller without
// counting a vote.
bool vote_answer_accepted(const std::string& answer, double highest_screen);

enum class Recorded { Counted, AlreadyVoted };

// Records the caller's vote for the screen numbered choice: under the board's vote lock
// the registry is checked again (a name found there means another node of the same caller
// voted meanwhile, and nothing changes), plx.vot is read again, the vote added, plx.vot
// stored and the name appended to voters.dat, on a line of its own however the file ended;
// then, with the lock released, the vote log line "<name> voted for screen #<answer>" goes
// to the open activity log. When plx.vot has gone since the menu was read, the counts
// the session holds are the base: no node can have added to a file that is not there.
Recorded record_vote(Session& s, const Counts& held, double choice, const std::string& answer);

// The caller's "V" in the menu: registry check, question, recording, thanks, reload of
// the tally fields. Returns when the menu is to be drawn again.
void vote(Session& s, Catalogue& c);

}  // namespace bx
