// The screen catalogue (plx.lst) and the tally fields the menu shows: the load at the
// start of the booth and the reload after a vote. The tally's numbers and their store
// are the vote store's (store/tally.h, store/vote_store.h).
#pragma once

#include <array>
#include <string>

#include "store/tally.h"

namespace bx {

class FileSystem;

inline constexpr std::size_t kDescriptionWidth = 40;

inline constexpr const char* kCatalogueFile = "plx.lst";

struct ScreenEntry {
  std::string file;         // exactly as the line was read
  std::string description;  // exactly 40 characters
};

struct Catalogue {
  std::array<ScreenEntry, kScreens> screens;
  TallyFields tally;
};

// Reads lines 1 to 20 of plx.lst, then lines 1 to 10 of plx.vot. Throws 53 for a
// missing file, 62 for one that is too short, 75 for what is no plain file.
Catalogue load_catalogue(FileSystem& fs);

// The ten tally fields from plx.vot, by the same rule as the load.
TallyFields read_tally(FileSystem& fs);
void reload_tally(FileSystem& fs, Catalogue& c);

// Replaces plx.vot with the ten counts (see tally_content). A crash, a full disk or a
// file-size limit leaves the old file or the new one, never a torn one. Votes go through
// the vote store instead; this is for the sysop's tools.
void store_tally(FileSystem& fs, const Counts& counts);

}  // namespace bx
