/*
 * Turns the arguments of ballotrix-admin into one subcommand run and its exit status. run_admin
 * answers help and version itself, finds the row in kSubcommands, has parse fill an Invocation
 * from it, and hands both to run_row. That changes into the board directory and takes the lock
 * where the row's Needs value asks for it, then calls the row's function. Subcommands therefore
 * open board files by relative name, and paths typed against the starting directory must go
 * through from_origin. Failures travel as exceptions up to run_admin, which prints them on one
 * line.
 */
#include "admin/commands.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include "admin/art.h"
#include "admin/check.h"
#include "admin/gallery.h"
#include "admin/init.h"
#include "admin/reset.h"
#include "admin/shown.h"
#include "admin/standings.h"
#include "booth/screen_display.h"
#include "files/posix_file_system.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "store/vote_store.h"

namespace bx::admin {
namespace {

constexpr std::string_view kProgram = "ballotrix-admin";
// The status for a mistake in the command line itself; a command that was understood but failed
// returns 1.
constexpr int kUsage = 2;

// A failure the sysop can act on, said in one line by the dispatch.
struct Refused {
  std::string message;
  // Set to kUsage where an option's value is at fault, so a bad --color ends like any other
  // mistyped command line.
  int status = 1;
};

// The arguments left after the board are the node files, and they are read from the board
// directory because run_row has already changed into it. Findings go to out one per line; the
// closing count goes to err when there are problems and to out when there are none.
int check(Invocation& inv) {
  PosixFileSystem board;
  const CheckReport report = check_board(board, inv.args);
  std::size_t notes = 0;
  for (const Problem& p : report.problems) {
    inv.out << problem_line(p, inv.prefix()) << "\n";
    notes += p.note ? 1 : 0;
  }
  const std::string noted = notes == 0 ? "" : notes == 1 ? ", 1 note" : ", " + std::to_string(notes) + " notes";
  // Notes sit in the same list, so they are taken off first: five entries with two notes make "3
  // problems, 2 notes" and status 1, while two notes alone still give status 0.
  if (const std::size_t n = report.problems.size() - notes; n > 0) {
    inv.err << kProgram << " check: " << n << (n == 1 ? " problem" : " problems") << noted << "\n";
    return 1;
  }
  inv.out << (inv.board.empty() ? std::string(".") : shown_path(inv.board)) << ": no problems (" << report.screens
          << (report.screens == 1 ? " screen and " : " screens and ") << report.openings
          << (report.openings == 1 ? " opening screen, " : " opening screens, ") << report.voters << (report.voters == 1 ? " voter" : " voters") << ")" << noted << "\n";
  return 0;
}

int results(Invocation& inv) {
  // The terminal test is the default, and --color=auto simply leaves it standing. The value of
  // --color is checked even with --json, which then makes no use of glyphs.
  bool glyphs = ::isatty(STDOUT_FILENO) == 1;
  if (const std::string* when = inv.option("--color")) {
    if (*when == "always") glyphs = true;
    else if (*when == "never") glyphs = false;
    else if (*when != "auto") throw Refused{"--color takes auto, always or never, not '" + shown_path(*when) + "'", kUsage};
  }
  PosixFileSystem board;
  const Standings s = load_standings(board);
  inv.out << (inv.option("--json") ? results_json(s) : results_text(s, glyphs));
  return 0;
}

// Compares device and inode rather than names, so "art.ans", "./art.ans" and a link to it all
// count as one file. If either path cannot be examined the answer is false, which is the usual
// case for a copy that does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole.
std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Where a prepared copy goes: OUT itself, into OUT when it is a folder, else beside the
// art with ".prepared" before its extension.
std::string prepared_path(const std::string& art, const std::string* out, bool several) {
  // With several files the folder is taken for granted here, because prepare has already refused
  // an OUT that is not one.
  if (out && (several || is_dir(*out))) return *out + "/" + base_name(art);
  if (out) return *out;
  const std::size_t slash = art.find_last_of('/');
  const std::size_t dot = art.find_last_of('.');
  // The dot must belong to the file's name and not begin it: "pic.ans" becomes "pic.prepared.ans",
  // but "a.b/pic" becomes "a.b/pic.prepared" and ".pic" becomes ".pic.prepared". When there is no
  // slash, slash + 1 wraps to 0, so the last test still catches a leading dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    return art + ".prepared";
  return art.substr(0, dot) + ".prepared" + art.substr(dot);
}

// Handles the files one after another. A copy that would draw differently is skipped and
// remembered in status, while a Refused or a read error ends the run at once; copies written
// before that stay.
int prepare(Invocation& inv) {
  const std::string* out = inv.option("-o");
  const bool several = inv.args.size() > 1;
  if (out && several && !is_dir(*out)) throw Refused{"with several files, -o names a folder: " + shown_path(*out)};
  int status = 0;
  PosixFileSystem files;
  for (const std::string& art : inv.args) {
    const std::string target = prepared_path(art, out, several);
    // The door's reader first: a file the door would refuse is refused here too.
    read_screen(files, art);
    const std::string original = read_file(files, art, std::numeric_limits<std::size_t>::max());
    // Must come before write_output, which would otherwise replace the sysop's only original with
    // the prepared copy.
    if (same_file(art, target)) throw Refused{shown_path(target) + " is the original; give another -o"};
    const std::string copy = prepared_art(original);
    // Only lines that stepped down without going back to column 1, and a SAUCE record
    // drawn as text, may draw otherwise on the console; anything else the copy changed
    // there is a fault, and nothing is written.
    const bool stairs = first_stair_step(original).has_value();
    // Both sides are compared as the console draws them, not byte for byte, since the copy is
    // expected to differ in its bytes. An original with a stair step skips the test because its
    // picture is meant to change.
    if (!stairs && !same_cells(local_view(with_end_mark(original)), local_view(copy))) {
      inv.err << shown_path(art) << ": the copy would draw differently on the sysop's console; nothing written\n";
      status = 1;
      continue;
    }
    // A new file renamed over the name: a link there is replaced, never written through.
    files.write_output(target, copy);
    inv.out << shown_path(art) << " -> " << shown_path(target) << ": ";
    // Compared as the caller's terminal draws it, which sees neither the console nor
    // the SAUCE record.
    if (const auto wrong = first_line_drawn_wrong(copy))
      inv.out << "still draws differently on the caller's terminal from line " << *wrong
              << " (give such lines a cursor position of their own)\n";
    else if (const auto left = ice_left_on(copy))
      inv.out << "still leaves bright backgrounds on for later screens from line " << *left << "\n";
    else
      inv.out << "draws on the caller's terminal as on the console"
              << (stairs ? ", each line starting at column 1 on both" : "") << "\n";
  }
  return status;
}

int gallery(Invocation& inv) {
  // run_row has already changed into the board directory, so a relative OUT is tied back to where
  // the sysop typed it. The message below still shows it as typed.
  const std::string out_dir = inv.from_origin(inv.args.back());
  PosixFileSystem board;
  const int pictures = write_gallery(board, out_dir);
  inv.out << "wrote " << shown_path(inv.args.back()) << "/index.html and " << pictures << " pictures\n";
  return 0;
}

int reset(Invocation& inv) {
  // inv.lock is set by run_row only for rows marked kLockedBoard, so this function depends on its
  // row in kSubcommands keeping that mark.
  const std::string archived = reset_contest(archive_stamp(), inv.lock);
  inv.out << "archived the contest in " << shown_path(inv.prefix() + archived)
          << "/; the new one starts with 0 votes and 0 voters\n";
  return 0;
}

// Its row needs no board, so DIR is an ordinary argument and no directory change happens: the path
// is still relative to where the command was started.
int init(Invocation& inv) {
  NewBoard board{demo_board_name(), inv.option("--telnet") != nullptr};
  if (const std::string* typed = inv.option("--name")) {
    std::string why;
    // An unacceptable name yields no value and leaves the reason in why, before anything is made
    // on disk.
    const auto name = board_name(*typed, why);
    if (!name) throw Refused{why, kUsage};
    board.name = *name;
  }
  const std::string& dir = inv.args.front();
  const bool service = inv.option("--if-missing") != nullptr;
  if (make_board(dir, board, service) == Made::kAlreadyThere) return 0;
  // A service runs it before the door with the caller's connection as its stdout: the
  // report goes to stderr (the journal) there, never to the caller.
  // The folder by its full name: "." says nothing in a service's journal.
  std::string made_in = dir;
  // With a null buffer realpath allocates the result, which has to be released with free. If it
  // fails, the message falls back to the name as typed.
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    made_in = real;
    std::free(real);
  }
  (service ? inv.err : inv.out) << "made the board \"" << shown(board.name) << "\" in " << shown_path(made_in)
          << (made_in.ends_with("/") ? "" : "/") << ": the demo's ten screens and an empty contest; name your own screens in plx.lst, then run '"
          << kProgram << " check " << shown_path(made_in) << "'\n";
  return 0;
}

// In the option tables an empty value name marks a plain switch. parse refuses a value for such an
// option and demands one for the others, and command_help prints the value name after the option.
constexpr Option kResultsOptions[] = {
    {"--color", "WHEN", "colour and block glyphs: auto (on a terminal), always or never"},
    {"--json", "", "one JSON object instead of the table"},
};
constexpr Option kPrepareOptions[] = {
    {"-o", "OUT", "the copy's name, or a folder for the copies (default: NAME.prepared.EXT)"},
};

constexpr Option kInitOptions[] = {
    {"--name", "NAME", "the board's name in plx.cfg (default: the demo board's)"},
    {"--telnet", "", "also plx.dev and the files that serve the board to telnet callers on stdio"},
    {"--if-missing", "", "do nothing, successfully, when DIR already holds plx.cfg; report on stderr"},
};

// One row holds both what the help prints and what parse and run_row enforce. The two numbers are
// the least and most arguments, not counting a leading board directory; INT_MAX means any number
// and also changes how parse recognises the board. Row order is the order in the help, and it
// settles ties in nearest_subcommand.
constexpr Subcommand kSubcommands[] = {
    {"check", "[DIR] [NODE.cfg...]",
     "report what the door will find wrong in the board's files and node files",
     Needs::kBoard, true, 0, INT_MAX, {}, check},
    {"results", "[DIR] [--color=WHEN] [--json]", "show the standings", Needs::kBoard, true, 0, 0, kResultsOptions,
     results},
    {"prepare", "ART... [-o OUT]", "copy art so that it draws on the caller's terminal as it does on the console",
     Needs::kNothing, false, 1, INT_MAX, kPrepareOptions, prepare},
    {"gallery", "[DIR] OUT", "write a web page of the screens and the standings into the folder OUT",
     Needs::kBoard, true, 1, 1, {}, gallery},
    {"reset", "[DIR]", "archive the contest in DIR/archive/ and start a new one", Needs::kLockedBoard, true, 0, 0,
     {}, reset},
    {"init", "DIR [--name=NAME] [--telnet] [--if-missing]",
     "make a new board in DIR from the demo board's screens, with an empty contest", Needs::kNothing, false, 1, 1,
     kInitOptions, init},
};

// The text in lines of at most 80 columns, broken between words: the first line starts
// with first, the others with as many blanks.
std::string wrapped(std::string_view first, std::string_view text) {
  constexpr std::size_t kWidth = 80;
  std::string out, line(first);
  const std::string indent(first.size(), ' ');
  // True until the current line has a word. It keeps a blank from being put before the first word,
  // and lets a word wider than the line stand alone instead of pushing out a line with nothing on
  // it.
  bool empty = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    // Drops the word and the blank after it; the last word has no blank, hence the limit.
    text.remove_prefix(std::min(end + 1, text.size()));
    // The 1 is the blank between words: on a line of 70 columns a word of 9 fits exactly, and one
    // of 10 starts the next line.
    if (!empty && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = indent;
      empty = true;
    }
    line += (empty ? "" : " ") + std::string(word);
    empty = false;
  }
  return out + line + "\n";
}

std::string program_help() {
  std::string text = std::string("Usage: ") + std::string(kProgram) + " COMMAND [ARGS]\n" + "       " +
                     std::string(kProgram) + " --help | --version\n" +
                     wrapped("", "The sysop's tools for a Ballotrix board; DIR is the board directory (default: "
                                 "the current one).") +
                     "\nCommands:\n";
  for (const auto& c : kSubcommands) {
    text += "  " + std::string(c.name) + " " + std::string(c.usage) + "\n";
    text += wrapped("      ", c.description);
  }
  return text + "\nRun '" + std::string(kProgram) + " COMMAND --help' for a command's options.\n";
}

// Descriptions are kept in the table in lower case and without a full stop, as the command list
// shows them; here the first letter is raised and the stop added. The description must not be
// empty, as its first character is read unchecked.
std::string command_help(const Subcommand& c) {
  std::string text = "Usage: " + std::string(kProgram) + " " + std::string(c.name) + " " + std::string(c.usage) +
                     "\n" + wrapped("", std::string(1, static_cast<char>(std::toupper(c.description[0]))) +
                                             std::string(c.description.substr(1)) + ".");
  if (c.options.empty()) return text;
  text += "\n";
  std::size_t width = 0;
  // Writes an option the way it is typed: "--color=WHEN" for a long one, "-o OUT" for a short one,
  // and the bare name for a switch.
  auto left = [](const Option& o) {
    return std::string(o.name) + (o.value.empty() ? "" : (o.name.starts_with("--") ? "=" : " ") + std::string(o.value));
  };
  // The widest label sets the column. For init that is "--if-missing" with 12 characters, so all
  // help texts start after 16 columns, and wrapped indents their further lines to the same place.
  for (const auto& o : c.options) width = std::max(width, left(o).size());
  for (const auto& o : c.options) {
    std::string l = left(o);
    l.resize(width, ' ');
    text += wrapped("  " + l + "  ", o.help);
  }
  return text;
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// just one row of the usual table. Two swapped letters cost 2: "chekc" is two edits from "check".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the value up and to the left of the current cell. The row is overwritten in place, so
    // that value has to be saved before each cell changes.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The pointer leads into the constant table, so it stays valid for the whole run; an unknown name
// gives null.
const Subcommand* find_subcommand(std::string_view name) {
  for (const auto& c : kSubcommands)
    if (c.name == name) return &c;
  return nullptr;
}

// Splits the arguments after the subcommand's name into options and positionals.
// Returns false (the message in why) for a command line that makes no sense.
bool parse(const Subcommand& c, const std::vector<std::string>& args, Invocation& inv, std::string& why) {
  std::vector<std::string> positional;
  bool only_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are too short to be options and count as positionals, as
    // does everything after "--".
    if (only_positional || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    // A long option's name ends at the "=", or is the whole argument when there is none. A short
    // one is always two characters, so "-oOUT" is read as "-o" with the value "OUT".
    const std::size_t eq = a.find('=');
    const std::string name = a.starts_with("--") ? a.substr(0, eq) : a.substr(0, 2);
    const auto o = std::find_if(c.options.begin(), c.options.end(), [&](const Option& op) { return op.name == name; });
    if (o == c.options.end()) {
      why = "unknown option '" + shown_path(a) + "'";
      return false;
    }
    // Kept apart from an empty string on purpose: "--json=" does carry a value, if an empty one,
    // and is refused, while "--json" does not.
    std::optional<std::string> value;
    if (a.starts_with("--") && eq != std::string::npos) value = a.substr(eq + 1);
    else if (!a.starts_with("--") && a.size() > 2) value = a.substr(2);
    if (o->value.empty()) {
      if (value) {
        why = "'" + name + "' takes no value";
        return false;
      }
      value = "";
    } else if (!value) {
      if (i + 1 >= args.size()) {
        why = "'" + name + "' needs a value (" + std::string(o->value) + ")";
        return false;
      }
      // The next argument is taken whatever it looks like, even with a leading dash, and the loop
      // skips it.
      value = args[++i];
    }
    inv.options.emplace_back(name, *value);
  }
  // With a fixed number of other arguments one more is the board; with any number, the
  // first is the board when it names a folder, or nothing at all (a mistyped board).
  const bool open_ended = c.max_args == INT_MAX;
  // Existence is tested from the starting directory, as the change of directory comes later.
  // "results X" has one argument more than its maximum of 0, so X is the board. "gallery X" has
  // just its minimum, so X is OUT. For check, an existing plain file in first place is a node
  // file, while a name that does not exist becomes the board and fails in run_row with a clear
  // message.
  if (c.board_first && static_cast<int>(positional.size()) > c.min_args &&
      (open_ended ? is_dir(positional.front()) || !exists(positional.front())
                  : static_cast<int>(positional.size()) == c.max_args + 1)) {
    inv.board = positional.front();
    positional.erase(positional.begin());
  }
  if (static_cast<int>(positional.size()) < c.min_args || static_cast<int>(positional.size()) > c.max_args) {
    why = static_cast<int>(positional.size()) < c.min_args ? "too few arguments" : "too many arguments";
    return false;
  }
  inv.args = std::move(positional);
  return true;
}

// Doubles the buffer for as long as getcwd says the path does not fit; any other failure gives
// ".".
std::string current_dir() {
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// The order matters: the directory change comes first, because the lock and the recovery work on
// relative names, and recovery runs only once the lock is held.
int run_row(const Subcommand& c, Invocation& inv) {
  if (c.when != Needs::kNothing && !inv.board.empty() && ::chdir(inv.board.c_str()) != 0)
    throw Refused{"cannot use " + shown_path(inv.board) + " as the board directory: " + std::strerror(errno)};
  if (c.when != Needs::kLockedBoard) return c.function(inv);
  // The door's own lock and recovery: a vote a dead node left half done is finished or
  // dropped before the subcommand sees the board.
  PosixFileSystem fs;
  const auto lock = lock_board(fs, [](int wake_fd, int timeout_ms) {
    // Waits until wake_fd can be read or the time is up. With a negative descriptor poll is given
    // no entries and simply sleeps for the timeout.
    pollfd p{wake_fd, POLLIN, 0};
    ::poll(&p, wake_fd >= 0 ? 1 : 0, timeout_ms);
  });
  const auto note = [&](const std::string& text) { inv.err << kProgram << " " << c.name << ": " << shown(text) << "\n"; };
  switch (recover(fs, note)) {
    case Recovery::kNothing: break;
    case Recovery::kRefused:
    case Recovery::kResetFinished:
    case Recovery::kResetDropped: break;  // the note said what was done
    case Recovery::kFinished: inv.err << kProgram << " " << c.name << ": finished a vote a node had left half done\n"; break;
    case Recovery::kDropped: inv.err << kProgram << " " << c.name << ": dropped a vote a node had begun but not registered\n"; break;
  }
  // Borrowed: the lock belongs to this function and is released when it returns, although inv
  // lives on in the caller. It therefore covers the whole subcommand, and the pointer must not be
  // used afterwards.
  inv.lock = lock.get();
  return c.function(inv);
}

}  // namespace

// When an option was given more than once the last one wins. Null means it was not given; a switch
// that was given yields a pointer to an empty string, so callers test the pointer and not the
// text.
const std::string* Invocation::option(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& [n, v] : options)
    if (n == name) found = &v;
  return found;
}

std::string Invocation::from_origin(const std::string& path) const {
  return path.starts_with("/") ? path : origin + "/" + path;
}

// Empty when no board was named, so messages show plain file names; otherwise it ends in exactly
// the slash needed to put a file name after it.
std::string Invocation::prefix() const {
  if (board.empty()) return "";
  return board.ends_with("/") ? board : board + "/";
}

std::span<const Subcommand> subcommands() { return kSubcommands; }

// A beginning of a name counts as distance 0, so "gal" finds "gallery" although it is four edits
// away. Only a smaller distance replaces the best so far, so "res", which begins both "results"
// and "reset", gives the earlier row. An empty result means nothing came close.
std::string nearest_subcommand(std::string_view typed) {
  std::string best;
  std::size_t best_distance = 3;  // farther than two edits is no hint
  for (const auto& c : kSubcommands) {
    const std::size_t d = c.name.starts_with(typed) && !typed.empty() ? 0 : edit_distance(typed, c.name);
    if (d < best_distance) best_distance = d, best = c.name;
  }
  return best;
}

int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Help that was not asked for goes to err with a usage status; the same text on request goes to
  // out with status 0.
  if (args.empty()) {
    err << program_help();
    return kUsage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << program_help();
    return 0;
  }
  if (args[0] == "--version") {
    out << kProgram << " (Ballotrix) " << BALLOTRIX_VERSION << "\n";
    return 0;
  }
  const Subcommand* c = find_subcommand(args[0]);
  if (!c) {
    err << kProgram << ": '" << shown_path(args[0]) << "' is not a command.";
    const std::string hint = nearest_subcommand(args[0]);
    if (!hint.empty()) err << " Did you mean '" << hint << "'?";
    err << "\nRun '" << kProgram << " --help' for the list.\n";
    return kUsage;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Looked for before parse, so help works even when the rest of the command line is wrong or
  // incomplete.
  if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
      std::find(rest.begin(), rest.end(), "-h") != rest.end()) {
    out << command_help(*c);
    return 0;
  }
  // The starting directory has to be recorded here, before run_row leaves it; from_origin relies
  // on it.
  Invocation inv{{}, {}, {}, current_dir(), out, err};
  std::string why;
  if (!parse(*c, rest, inv, why)) {
    err << kProgram << " " << c->name << ": " << why << "\nUsage: " << kProgram << " " << c->name << " " << c->usage
        << "\n";
    return kUsage;
  }
  const std::string where = std::string(kProgram) + " " + std::string(c->name) + ": ";
  // Refused is not a std::exception and needs a handler of its own, which also passes on its
  // status. The other two print their message and fall through to status 1.
  try {
    return run_row(*c, inv);
  } catch (const Refused& r) {
    err << where << r.message << "\n";
    return r.status;
  } catch (const DoorError& e) {
    err << where << shown_path(e.detail) << " (error " << e.number << ")\n";
  } catch (const std::exception& e) {
    err << where << e.what() << "\n";
  }
  return 1;
}

}  // namespace bx::admin
