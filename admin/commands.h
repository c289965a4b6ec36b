// The sysop's program: one row per subcommand, and the dispatch that parses a command
// line against those rows, prepares what the row needs and runs it.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace bx::admin {

// What main does before a subcommand runs.
enum class Needs {
  kNothing,      // works on the files named on its command line
  kBoard,        // the board directory becomes the current directory
  kLockedBoard,  // the same, and the board's vote lock is held while it runs
};

struct Option {
  std::string_view name;   // "--json", "--color", "-o"
  std::string_view value;  // what it takes ("WHEN", "OUT"), empty for a flag
  std::string_view help;
};

struct Invocation {
  std::vector<std::string> args;  // the positional arguments, the board directory taken out
  std::string board;              // the board directory as given, "" for the current one
  std::vector<std::pair<std::string, std::string>> options;
  std::string origin;  // where the program started, for paths given relative to it
  std::ostream& out;
  std::ostream& err;
  // The board's vote lock, for a command that needs it held (Needs::kLockedBoard).
  const HeldLock* lock = nullptr;

  // The value of an option (the last one given wins), or nothing.
  const std::string* option(std::string_view name) const;
  // A path from the command line as seen from the board directory.
  std::string from_origin(const std::string& path) const;
  // The board directory as a prefix for the names the door uses ("" or "DIR/").
  std::string prefix() const;
};

struct Subcommand {
  std::string_view name;
  std::string_view usage;        // the arguments after the name
  std::string_view description;  // one line, for the list and the command's help
  Needs when;
  bool board_first;  // an optional board directory comes before the other arguments
  int min_args, max_args;  // positional arguments other than the board directory
  std::span<const Option> options;
  int (*function)(Invocation&);
};

// The rows, in the order --help lists them.
std::span<const Subcommand> subcommands();

// The whole program: exit status 0 done, 1 a problem found or a failure, 2 a command line
// that makes no sense.
int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The nearest subcommand name to a mistyped one, or "" when none is near.
std::string nearest_subcommand(std::string_view typed);

}  // namespace bx::admin
