#include "booth/vote.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "booth/menu.h"
#include "dialogue/checkpoint.h"
#include "dialogue/dual_output.h"
#include "dialogue/exits.h"
#include "dialogue/line_editor.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "ground/text.h"
#include "session/session.h"
#include "supervision/fatal_error.h"

namespace bx {
namespace {

void place_prompt_row(Session& s, int k, const std::string& text) { place_line(s, "[18;05H", k, text); }
void place_hint_row(Session& s, int k, const std::string& text) { place_line(s, "[19;05H", k, text); }

// The message on row 19, the cursor to column 1 of row 20, the continue prompt.
void tell(Session& s, const std::string& message) {
  place_prompt_row(s, 14, message);
  position(s, "[19;05H");
  say(s, "");
  continue_prompt(s);
}

void already_voted(Session& s) { tell(s, "  You have already voted for a ANSI screen!  "); }

// What recovery found wrong goes to the activity log, for the sysop.
RecoveryNote to_log(Session& s) {
  return [&s](const std::string& text) {
    if (LogFile* log = s.activity_log()) log->write_line(without_control_bytes(text));
  };
}

}  // namespace

std::optional<ScreenNumber> screen_answered(const std::string& answer, double highest_screen) {
  const double v = numeric_value(answer);
  if (v > highest_screen) return std::nullopt;
  return ScreenNumber::named_by(v);
}

std::unique_ptr<HeldLock> take_vote_lock(Session& s, FileSystem& fs) {
  const double give_up = now(s) + kVoteLockPatience;
  return lock_board(fs, [&s, give_up](int wake_fd, int timeout_ms) {
    if (now(s) > give_up) throw DoorError{err::kAccess, std::string(kVoteLockFile) + " held too long"};
    checkpoint(s);
    carrier_check(s);
    // The patience is a deadline like any other: the sleep ends when it is past.
    const int patience_ms = ms_until_past(s, give_up);
    wait_pass(s, {.max_ms = timeout_ms < 0 ? patience_ms : std::min(timeout_ms, patience_ms),
                  .watch_line = false,
                  .event_fd = wake_fd});
  });
}

void recover_board(Session& s) {
  FileSystem& board = board_files(s);
  const auto lock = take_vote_lock(s, board);
  try {
    recover(board, to_log(s));
  } catch (const DoorError& e) {
    // The error number alone would not tell the sysop which file to mend.
    to_log(s)(e.detail);
    throw;
  }
}

Recorded record_vote(Session& s, RegistryCheck& check, const Counts& held, const std::string& answer) {
  const std::optional<ScreenNumber> screen = ScreenNumber::named_by(numeric_value(answer));
  if (!screen) throw std::invalid_argument("the answer \"" + without_control_bytes(answer) + "\" picks no screen");
  FileSystem& board = board_files(s);
  {
    const auto lock = take_vote_lock(s, board);
    try {
      if (commit_vote(board, check, *screen, &held, to_log(s), lock.get()) == Recorded::kAlreadyVoted)
        return Recorded::kAlreadyVoted;
      // Deliberately looked at after the last step too: a vote stored by a door whose
      // lock was lost meanwhile is never thanked.
      check_still_locked(*lock);
    } catch (DoorError& e) {
      // The error line alone would not say which file failed; the caller is not thanked.
      report_board_problem(s, "the vote was not stored: " + e.detail);
      e.told = true;
      throw;
    }
  }
  // Control bytes stay out of the log: the line editor keeps a byte 127 a caller typed.
  LogFile* log = s.activity_log();
  if (!log) throw DoorError{err::kBadFileName, "the activity log is not open"};
  log->write_line(s.call.user_name + " voted for screen #" + without_control_bytes(answer));
  return Recorded::kCounted;
}

Recorded record_vote(Session& s, const Counts& held, const std::string& answer) {
  RegistryCheck check = check_registry(board_files(s), s.call.user_name);
  return record_vote(s, check, held, answer);
}

void vote(Session& s, Catalogue& c) {
  place_prompt_row(s, 14, std::string(45, ' '));
  place_hint_row(s, 12, std::string(36, ' '));
  place_prompt_row(s, 14, "  Checking VOTER REGISTRATION -----------    ");
  place_hint_row(s, 12, std::string(45, ' '));
  RegistryCheck check = check_registry(board_files(s), s.call.user_name);
  if (check.found()) return already_voted(s);

  std::string answer;
  for (;;) {
    place_prompt_row(s, 14, "  Which screen was your favorite --------    ");
    position(s, kAnswerField);
    answer = line_editor(s);
    if (screen_answered(answer, s.call.highest_screen)) break;
    // Blanked, or "11" refused and then 2 would read "21".
    blank_answer_echo(s);
  }

  if (record_vote(s, check, counts_of(c.tally), answer) == Recorded::kAlreadyVoted)
    return already_voted(s);

  tell(s, "  Thank you for Voting!" + std::string(33, ' '));
  LocationGuard at(s, kQuitAndReloadLocation);
  reload_tally(board_files(s), c);
}

}  // namespace bx
