#include "booth/vote.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <string>

#include "booth/menu.h"
#include "session/session.h"
#include "terminal/dual_output.h"
#include "terminal/errors.h"
#include "terminal/exits.h"
#include "terminal/files.h"
#include "terminal/keytraps.h"
#include "terminal/line_editor.h"
#include "terminal/text.h"

namespace bx {
namespace {

// Waiting for another node's vote, the door goes on serving the sysop's keys and the
// carrier in short passes, and gives up after kVoteLockPatience seconds.
std::function<void()> lock_wait(Session& s) {
  const double give_up = now(s) + kVoteLockPatience;
  return [&s, give_up] {
    if (now(s) > give_up) throw DoorError{err::kAccess, std::string(kVoteLockFile) + " held too long"};
    checkpoint(s);
    carrier_check(s);
    wait_pass(s, 50, false);
  };
}

void place_prompt_row(Session& s, int k, const std::string& text) { place_line(s, "[18;05H", 18, 5, k, text); }
void place_hint_row(Session& s, int k, const std::string& text) { place_line(s, "[19;05H", 19, 5, k, text); }

// The message on row 19, the cursor to column 1 of row 20, the continue prompt.
void tell(Session& s, const std::string& message) {
  place_prompt_row(s, 14, message);
  position(s, "[19;05H", 19, 5);
  say(s, "");
  continue_prompt(s);
}

void already_voted(Session& s) { tell(s, "  You have already voted for a ANSI screen!  "); }

}  // namespace

std::string registry_data() {
  std::string data = read_whole_file(kRegistryFile);
  std::erase(data, '\x1a');
  return data;
}

namespace {

bool has_line(const std::string& data, const std::string& name) {
  for (const std::string& line : split_text_lines(data))
    if (line == name) return true;
  return false;
}

// What must go before a name appended to the registry so that it is read back as a line
// of its own: nothing after a finished line, else a line end (two carriage returns after
// a lone line feed, which swallows the first).
std::string line_start(const std::string& data) {
  for (const char* lead : {"", "\r\n"})
    if (split_text_lines(data + lead + "\x01").back() == "\x01") return lead;
  return "\r\r\n";
}

// Whether plx.vot is there at all; a file that is there but unreadable or short is still
// read, so that it fails with its own error.
bool tally_present() {
  struct stat st;
  return ::stat(kTallyFile, &st) == 0 || errno != ENOENT;
}

}  // namespace

bool registry_has(const std::string& name) { return has_line(registry_data(), name); }

bool vote_answer_accepted(const std::string& answer, double highest_screen) {
  const double v = numeric_value(answer);
  return v >= 1 && v <= highest_screen && v <= kScreens && v == std::floor(v);
}

Recorded record_vote(Session& s, const Counts& held, double choice, const std::string& answer) {
  {
    VoteLock lock(lock_wait(s));
    const std::string registry = registry_data();
    if (has_line(registry, s.user_name)) return Recorded::AlreadyVoted;
    // Counted from the file, not from this session's copy, so that a vote another node
    // stored since the menu was drawn is kept.
    Counts counts = tally_present() ? counts_of(read_tally()) : held;
    for (int k = 1; k <= kScreens; ++k)
      if (choice == k) counts[k - 1] += 1;
    store_tally(counts);
    append_line(kRegistryFile, line_start(registry) + s.user_name);
  }
  // Control bytes stay out of the log: the line editor keeps a byte 127 a caller typed.
  s.log.write_line(s.user_name + " voted for screen #" + without_control_bytes(answer));
  return Recorded::Counted;
}

void vote(Session& s, Catalogue& c) {
  place_prompt_row(s, 14, std::string(45, ' '));
  place_hint_row(s, 12, std::string(36, ' '));
  place_prompt_row(s, 14, "  Checking VOTER REGISTRATION -----------    ");
  place_hint_row(s, 12, std::string(45, ' '));
  if (registry_has(s.user_name)) return already_voted(s);

  std::string answer;
  do {
    place_prompt_row(s, 14, "  Which screen was your favorite --------    ");
    position(s, "[19;46H", 19, 46);
    answer = line_editor(s);
  } while (!vote_answer_accepted(answer, s.highest_screen));

  if (record_vote(s, counts_of(c.tally), numeric_value(answer), answer) == Recorded::AlreadyVoted)
    return already_voted(s);

  tell(s, "  Thank you for Voting!" + std::string(33, ' '));
  LocationGuard at(s, 10);
  reload_tally(c);
}

}  // namespace bx
