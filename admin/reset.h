// Ending a contest while nodes may be voting.
#pragma once

#include <string>

#include "files/file_system.h"

namespace bx::admin {

// With the board's vote lock held by the caller and recover() run: copies plx.vot and
// voters.dat byte for byte, and the standings as text and JSON, into archive/<stamp>/ (a
// stamp already taken gets "-2", "-3", ...), then stores a zero tally and an empty
// registry, all as one commit (see commit_reset): killed at any instant, the board
// holds the old contest or the new one with the whole archive once recovery has run.
// Returns the archive folder. Throws DoorError, with nothing changed when the archive
// could not be written; once lock (when given) is lost, it takes no further step.
std::string reset_contest(const std::string& stamp, const HeldLock* lock = nullptr);

// The local date and time as a folder name: 2026-12-23_235959.
std::string archive_stamp();

}  // namespace bx::admin
