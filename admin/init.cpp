#include "admin/init.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "admin/demo_board.h"
#include "admin/shown.h"
#include "codec/cp437.h"
#include "files/posix_file_system.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "startup/device_file.h"
#include "store/registry.h"
#include "store/tally.h"
#include "store/vote_store.h"

namespace bx::admin {
namespace {

constexpr const char* kConfigFile = "plx.cfg";
constexpr const char* kNodeExample = "node1.cfg";
// The second opening screen writes the name at row 7 from column 25.
constexpr std::size_t kLongestName = 80 - 25 + 1;

// The demo's files that make a board's look: its screens, catalogue and opening screens.
// Its plx.cfg, tally and registry are its own contest's and are written anew.
bool copied_from_demo(std::string_view name) {
  return name != kConfigFile && name != kTallyFile && name != kRegistryFile;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// A configuration file: the board name, two unused lines, the drop file, the port speed
// (NO: the caller's) and the highest screen number.
std::string config(const std::string& name, const std::string& drop_file) {
  return crlf_lines({name, "", "", drop_file, "NO", "10"});
}

// A DOOR.SYS for every caller of the telnet service: COMn (plx.dev's line n), the user
// "Guest" on line 10 (whom plx.dev's `address` replaces by the caller's address), 60
// minutes on line 19, ANSI on lines 20 and 39.
std::string guest_door_sys(int com) {
  std::vector<std::string> lines(39, "0");
  lines[0] = "COM" + std::to_string(com) + ":";
  lines[1] = "3";
  lines[2] = "8";
  for (int k = 4; k <= 9; ++k) lines[k - 1] = "Y";
  lines[9] = "Guest";
  lines[18] = "60";
  lines[19] = "GR";
  lines[38] = "Y";
  return crlf_lines(lines);
}

std::string demo_file(std::string_view name) {
  for (const BoardFile& f : demo_board_files())
    if (f.name == name) return std::string(f.bytes);
  throw std::logic_error("the demo board has no " + std::string(name));
}

// Any entry of that name counts, a dangling link too: nothing of the sysop's is written over.
bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder for the board, made when missing.
// The folder for the board, made when missing with the folders it goes in, as mkdir -p.
void make_dir(const std::string& dir) {
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string folder = dir.substr(0, at);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make the folder " + shown_path(folder) + ": " + std::strerror(errno) +
                               " (each folder on the way must be one this user may write in)");
    if (at == std::string::npos) break;
  }
  if (!is_dir(dir)) throw std::runtime_error(shown_path(dir) + " is not a folder; give a new or empty folder");
}

}  // namespace

std::string demo_board_name() { return split_text_lines(demo_file(kConfigFile)).at(0); }

std::optional<std::string> board_name(std::string_view typed, std::string& why) {
  std::string name;
  while (!typed.empty()) {
    const Utf8Step step = utf8_step(typed);
    if (step.kind != Utf8Step::kChar) {
      why = "the board name is not UTF-8 text";
      return std::nullopt;
    }
    const auto byte = unicode_to_cp437(step.code_point);
    if (!byte) {
      why = "the board name holds a control character or one that CP437 has no letter for";
      return std::nullopt;
    }
    name += static_cast<char>(*byte);
    typed.remove_prefix(step.length);
  }
  if (name.find_first_not_of(' ') == std::string::npos) why = "the board name is empty";
  else if (name.size() > kLongestName)
    why = "the board name has " + std::to_string(name.size()) + " characters; the opening screen shows " +
          std::to_string(kLongestName);
  else return name;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> new_board_files(const NewBoard& board) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const BoardFile& f : demo_board_files())
    if (copied_from_demo(f.name)) files.emplace_back(f.name, f.bytes);
  files.emplace_back(kTallyFile, crlf_lines(std::vector<std::string>(10, "0")));
  files.emplace_back(kRegistryFile, "");
  // An example for a board with nodes: `ballotrix node1.cfg` reads node 1's drop file,
  // which it names in the board's own folder, one that is there (a board with several
  // nodes gives each its own, node1/DOOR.SYS, as it writes them).
  files.emplace_back(kNodeExample, config(board.name, "DOOR.SYS"));
  if (board.telnet) {
    // Each caller's address is their name: one vote per address.
    files.emplace_back(kDeviceFile, crlf_lines({"stdio telnet address", "stdio telnet utf8 address"}));
    files.emplace_back("telnet.cfg", config(board.name, "TELNET.SYS"));
    files.emplace_back("TELNET.SYS", guest_door_sys(1));
    files.emplace_back("telnet-utf8.cfg", config(board.name, "TELNET-UTF8.SYS"));
    files.emplace_back("TELNET-UTF8.SYS", guest_door_sys(2));
  }
  // Last, so that a board whose making was cut short has none and is not taken for one.
  std::vector<std::string> cfg = split_text_lines(demo_file(kConfigFile));
  cfg.at(0) = board.name;
  files.emplace_back(kConfigFile, crlf_lines(cfg));
  return files;
}

namespace {

// The files an init is making, written before the first of them and removed once plx.cfg,
// the last, is in place: "init", one name a line, "end". A later init clears or finishes
// what it lists, and nothing else.
constexpr const char* kInitRecord = "plx.ini";

std::string init_record(const std::vector<std::string>& names) {
  std::string out = "init\r\n";
  for (const std::string& n : names) out += n + "\r\n";
  return out + "end\r\n";
}

// The names a cut-short init listed; nothing when there is no record.
std::optional<std::vector<std::string>> cut_short_init(FileSystem& fs, const std::string& dir) {
  if (!fs.exists(kInitRecord)) return std::nullopt;
  std::vector<std::string> lines;
  try {
    lines = split_text_lines(read_file(fs, kInitRecord, 64 * 1024));
  } catch (const DoorError& e) {
    throw std::runtime_error(shown_path(dir + "/" + kInitRecord) + " cannot be read (" + shown_path(e.detail) +
                             "): remove it, then run init again");
  }
  // Only names an init makes: a forged record must not have init remove other files.
  std::vector<std::string> known{kConfigFile};
  for (const auto& f : new_board_files({demo_board_name(), true})) known.push_back(f.first);
  const bool init_names = lines.size() >= 2 && std::all_of(lines.begin() + 1, lines.end() - 1, [&](const std::string& n) {
    return std::find(known.begin(), known.end(), n) != known.end();
  });
  if (!init_names || lines.front() != "init" || lines.back() != "end")
    throw std::runtime_error(shown_path(dir + "/" + kInitRecord) +
                             " is not the record of an init: remove it, then run init again");
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
}

// Throws, naming it, when the folder holds a file of a board that no cut-short init
// made; own holds what one listed.
void refuse_foreign_files(FileSystem& fs, const std::string& dir, const std::vector<std::string>& names,
                          const std::vector<std::string>& own) {
  for (const std::string& name : names)
    if (fs.exists(name) && std::find(own.begin(), own.end(), name) == own.end())
      throw std::runtime_error(shown_path(dir) + " already holds a board (" + shown_path(name) +
                               " is there); nothing written: give a new or empty folder");
}

}  // namespace

Made make_board(const std::string& dir, const NewBoard& board, bool if_present_ok) {
  make_dir(dir);
  PosixFileSystem fs(dir);
  return make_board_files(fs, dir, board, if_present_ok, [](int wake_fd, int timeout_ms) {
    pollfd p{wake_fd, POLLIN, 0};
    ::poll(&p, wake_fd >= 0 ? 1 : 0, timeout_ms);
  });
}

Made make_board_files(FileSystem& fs, const std::string& dir, const NewBoard& board, bool if_present_ok,
                      const LockWaitPass& pass) {
  const auto files = new_board_files(board);
  // plx.cfg is named first when it is there: it is what makes a folder a board.
  std::vector<std::string> names{kConfigFile};
  for (const auto& f : files) names.push_back(f.first);
  const std::string prefix = dir.ends_with("/") ? dir : dir + "/";
  // Looked at before the lock is taken, so that a refused init leaves nothing behind,
  // not even plx.lck; and again under it, where two inits at once meet.
  auto whole_board = [&] { return fs.exists(kConfigFile) && !fs.exists(kInitRecord); };
  if (if_present_ok && whole_board()) return Made::kAlreadyThere;
  refuse_foreign_files(fs, dir, names, cut_short_init(fs, dir).value_or(std::vector<std::string>{}));
  const auto lock = lock_board(fs, pass);
  if (if_present_ok && whole_board()) return Made::kAlreadyThere;
  // What rewrites of an init that died left half written.
  fs.sweep_temporaries(kInitRecord);
  for (const std::string& name : names) fs.sweep_temporaries(name);
  const std::optional<std::vector<std::string>> earlier = cut_short_init(fs, dir);
  if (earlier && fs.exists(kConfigFile)) {
    // Cut short after plx.cfg, the last file: the board is whole.
    fs.remove(kInitRecord);
    fs.sync_folder("after " + prefix + kInitRecord + " was removed");
    if (if_present_ok) return Made::kAlreadyThere;
  }
  refuse_foreign_files(fs, dir, names, earlier.value_or(std::vector<std::string>{}));
  // The record lists what this init makes and what the earlier one left, so that one cut
  // short again leaves nothing a later init does not know for its own.
  std::vector<std::string> listed;
  for (const auto& f : files) listed.push_back(f.first);
  if (earlier)
    for (const std::string& name : *earlier)
      if (std::find(listed.begin(), listed.end(), name) == listed.end()) listed.push_back(name);
  fs.rewrite(kInitRecord, init_record(listed));
  if (earlier)
    for (const std::string& name : *earlier)
      if (std::find(names.begin(), names.end(), name) == names.end()) fs.remove(name);
  for (const auto& [name, bytes] : files) fs.rewrite(name, bytes);
  fs.remove(kInitRecord);
  fs.sync_folder("after " + prefix + kInitRecord + " was removed");
  return Made::kBoard;
}

}  // namespace bx::admin
