#include "admin/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "admin/art.h"
#include "admin/shown.h"
#include "booth/catalogue.h"
#include "booth/screen_display.h"
#include "booth/vote.h"
#include "files/file_system.h"
#include "files/small_file.h"
#include "files/temporary_names.h"
#include "files/text_files.h"
#include "ground/descriptor.h"
#include "ground/errors.h"
#include "ground/text.h"
#include "startup/device_file.h"
#include "startup/startup.h"
#include "store/registry.h"
#include "store/vote_store.h"

namespace bx::admin {
namespace {

constexpr int kConfigLines = 6;
constexpr int kCatalogueLines = 2 * kScreens;
constexpr int kPorts = 4;
constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// What the door makes of a failure, in words.
std::string reason(const DoorError& e) {
  switch (e.number) {
    case err::kFileNotFound: return "missing (error 53, \"File not found\")";
    case err::kPermission: return "cannot be read (error 70, \"Permission denied\")";
    case err::kAccess: return "not a plain file (error 75)";
    case err::kOutOfMemory: return "more than 4 MiB of art (error 7)";
    case 14: return "larger than 64 KiB (error 14)";
    case err::kBadName: return "not a usable file name (error 64)";
    default: return "cannot be read (error " + std::to_string(e.number) + ": " + e.detail + ")";
  }
}

// The most of a line of the registry kept to tell names apart: no name the door
// registers is longer, since it comes from a drop file of at most this size. Longer
// lines are told apart by their length too, so a registry of any size costs at most
// this per name.
constexpr std::size_t kNameKept = kSmallFileLimit;

class Checker {
 public:
  explicit Checker(FileSystem& fs) : fs_(fs) {}

  CheckReport run(const std::vector<std::string>& node_files) {
    check_writable();
    check_configuration();
    check_catalogue();
    check_tally();
    check_registry();
    check_temporaries();
    check_lock_file();
    check_pending_vote();
    check_devices();
    for (const char* def : {"COM3.DEF", "COM4.DEF"}) check_port_file(def);
    for (const std::string& node : node_files) check_node_file(node);
    return std::move(report_);
  }

 private:
  void add(const FileName& file, int line, const std::string& message) {
    report_.problems.push_back(Problem{std::string(file), line, message});
  }
  void note(const FileName& file, int line, const std::string& message) {
    report_.problems.push_back(Problem{std::string(file), line, message, true});
  }

  // The text lines of a file the door reads through its text reader, or nothing (and a
  // problem) when the reader would fail.
  std::optional<std::vector<std::string>> lines_of(const FileName& file, bool small) {
    try {
      return split_text_lines(small ? read_small_file(fs_, std::string(file)) : read_file(fs_, file, kAnySize));
    } catch (const DoorError& e) {
      add(file, 1, reason(e));
      return std::nullopt;
    }
  }

  // The door stops with error 62 when it reads past the last line.
  bool enough_lines(const FileName& file, const std::vector<std::string>& lines, int wanted) {
    if (static_cast<int>(lines.size()) >= wanted) return true;
    add(file, static_cast<int>(lines.size()) + 1,
        "too few lines: the door reads " + std::to_string(wanted) + ", the file has " +
            std::to_string(lines.size()) + " (error 62)");
    return false;
  }

  // A configuration file as the door reads it; nothing (and a problem) when it would fail.
  std::optional<Configuration> configuration(const std::string& file) {
    const auto lines = lines_of(file, true);
    if (!lines || !enough_lines(file, *lines, kConfigLines)) return std::nullopt;
    const Configuration c = read_config_file(fs_, file);
    if (c.highest < 1)
      add(file, kConfigLines, "the highest screen number is below 1: no screen can be viewed or voted for");
    return c;
  }

  void check_configuration() { configuration("plx.cfg"); }

  // A node's configuration, which the board names when it starts the door: above all the
  // drop file it names, which the board writes there for each call.
  void check_node_file(const std::string& file) {
    const auto c = configuration(file);
    if (!c) return;
    constexpr int kDropLine = 4;
    const std::string& drop = c->drop_path;
    const std::string what = "drop file " + shown(drop) + ": ";
    if (drop.empty()) {
      add(file, kDropLine, "no drop file named: every call ends at start-up (error 53)");
      return;
    }
    struct stat st {};
    if (::stat(drop.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) add(file, kDropLine, what + "not a plain file (error 75)");
      else if (::access(drop.c_str(), R_OK) != 0) add(file, kDropLine, what + "cannot be read (error 70)");
      return;
    }
    const std::string folder = dir_of(drop);
    if (!is_folder(folder)) {
      add(file, kDropLine, what + "not found, nor its folder " + shown_path(folder) + "; give the folder the board writes it in");
      return;
    }
    if (const std::string other = same_name_in_other_case(folder, base_of(drop)); !other.empty()) {
      add(file, kDropLine, what + "not found, but the folder holds " + shown_path(other) +
                               ": file names are case-sensitive here, so name it as the board writes it");
      return;
    }
    note(file, kDropLine, what + "not there now; the board writes it for each call, so that is expected between calls");
  }

  static bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // A file in folder whose name is name in other letters' case (door.sys for DOOR.SYS).
  static std::string same_name_in_other_case(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return "";
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
      const std::string entry = e->d_name;
      if (entry != name && ::strcasecmp(entry.c_str(), name.c_str()) == 0) found = entry;
    }
    ::closedir(dir);
    return found.empty() ? "" : (folder == "." ? found : folder + "/" + found);
  }

  // The door writes in the board folder: the lock, the logs, and every rewrite of the
  // tally and the registry goes to a new file renamed over the old.
  void check_writable() {
    if (::access(".", W_OK | X_OK) != 0) {
      add(".", 1, std::string("the board folder cannot be written by this user (") + std::strerror(errno) +
                      "): the door needs it for plx.lck, plx.log, plx.err and the rewrites of plx.vot and voters.dat; "
                      "run every node as one user who owns it");
      return;
    }
    for (const std::string& f : {std::string(kVoteLockFile), std::string("plx.log"), std::string("plx.err"),
                                 std::string(kTallyFile), std::string(kRegistryFile)}) {
      if (::access(f.c_str(), F_OK) != 0 || ::access(f.c_str(), W_OK) == 0) continue;
      add(f, 1, std::string("cannot be written by this user (") + std::strerror(errno) +
                    "): run every node as one user, who owns the board's files");
    }
  }

  void check_catalogue() {
    const auto lines = lines_of(kCatalogueFile, false);
    if (!lines || !enough_lines(kCatalogueFile, *lines, kCatalogueLines)) {
      // The door cannot show the menu, but the opening screens are still worth a look.
      for (const char* opening : {"plx1.dat", "plx3.dat", "plx2.dat"}) check_screen(opening, opening, 1);
      return;
    }
    for (int k = 0; k < kScreens; ++k) {
      const std::string& d = (*lines)[static_cast<std::size_t>(kScreens + k)];
      if (d.size() > kDescriptionWidth)
        add(kCatalogueFile, kScreens + k + 1,
            "description of screen " + std::to_string(k + 1) + " is " + std::to_string(d.size()) +
                " characters; the menu shows the first " + std::to_string(kDescriptionWidth) + ": \"" +
                shown(d.substr(0, kDescriptionWidth)) + "\"");
    }
    for (const char* opening : {"plx1.dat", "plx3.dat", "plx2.dat"}) check_screen(opening, opening, 1);
    for (int k = 0; k < kScreens; ++k) check_screen((*lines)[static_cast<std::size_t>(k)], kCatalogueFile, k + 1);
  }

  // A screen as the booth reads it; a file that fails is reported where it is named.
  void check_screen(const std::string& name, const std::string& named_in, int line) {
    std::string art;
    try {
      art = read_screen(fs_, name);
    } catch (const DoorError& e) {
      const bool own = name == named_in;
      add(named_in, line, (own ? "" : "screen " + std::to_string(line) + ", \"" + shown(name) + "\": ") + reason(e));
      return;
    }
    ++(name == named_in ? report_.openings : report_.screens);
    std::string file;
    try {
      file = read_file(fs_, name, kAnySize);  // the SAUCE record too, which read_screen leaves out
    } catch (const DoorError&) {
      file = art;
    }
    check_art(shown(name), name, file);
  }

  // What the caller's terminal and the sysop's console make of a screen's bytes.
  void check_art(const std::string& shown_name, const std::string& name, const std::string& original) {
    const std::string prepare = "'ballotrix-admin prepare " + shown_name + "'";
    if (const auto line = sauce_without_end_mark(original))
      add(name, *line,
          "a SAUCE record with no byte 26 before it: the door draws it as text, on the console and for callers; " +
              prepare + " makes a copy with the byte 26 in place");
    // The rest is judged as the art would be with its record in place, so that the
    // record drawn as text is named once.
    const std::string file = with_end_mark(original);
    const auto stairs = first_stair_step(file);
    if (stairs)
      add(name, *stairs,
          "ends its lines with LF alone, so each line starts where the last one ended, on the console and for "
          "callers; " + prepare + " makes a copy whose lines start at column 1");
    const bool ice = needs_ice_switch(file);
    if (ice)
      add(name, 1,
          "its SAUCE record asks for bright backgrounds (iCE colours), which only the console reads: callers see "
          "blinking text instead; " + prepare + " makes a copy that switches them on for callers and off at its end");
    if (const auto wrong = first_line_drawn_wrong(file, ice)) {
      const bool helps = !first_line_drawn_wrong(prepared_art(file));
      add(name, *wrong,
          std::string("draws over itself on the caller's terminal: the door ends each line with a CR alone, so lines "
                      "that do not place themselves overwrite each other; ") +
              (helps ? prepare + " makes a copy that draws right" : "give each line a cursor position of its own"));
    }
    if (const auto line = ice_left_on(file))
      add(name, *line,
          "switches bright backgrounds on (ESC[?33h) and never off, so the caller's terminal keeps them for every "
          "later screen; end the art with ESC[?33l, as the copy " + prepare + " makes does");
    // Stair steps push lines to column 80 of their own; that is named above.
    if (const auto rows = stairs ? std::nullopt : full_rows_with_line_ends(file))
      note(name, rows->first_line,
           "fills all 80 columns and then ends the line" +
               (rows->count > 1 ? " (and " + std::to_string(rows->count - 1) + " more lines)" : std::string()) +
               ": terminals that wrap at once (BBS terminals, the console) show a blank row after such a line, "
               "those that wrap at the next character none; leave out the line end after a full row");
    if (const auto row_one = line_drawing_row_one(file))
      note(name, *row_one,
           "draws on row 1, which the sysop's console blanks after each screen; callers still see it, so move "
           "the art down a row only where the sysop's view of it matters");
  }

  void check_tally() {
    struct stat st {};
    if (::lstat(std::string(kTallyFile).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      add(kTallyFile, 1,
          "a symbolic link: every call ends with error 75 before the menu, since a tally shared by several folders "
          "loses votes; make it a plain file and run the nodes that share it in one folder");
    const auto lines = lines_of(kTallyFile, false);
    if (!lines || !enough_lines(kTallyFile, *lines, kScreens)) return;
    for (int k = 0; k < kScreens; ++k) {
      const std::string& line = (*lines)[static_cast<std::size_t>(k)];
      if (tally_line_is_count(line)) continue;
      const std::string field = tally_field(line);
      add(kTallyFile, k + 1,
          "\"" + shown(line) + "\" is not a count: the menu shows \"" + shown(field) + "\" and the next vote stores " +
              plain_number(numeric_value(field)));
    }
  }

  // The registry is read in one streaming pass, as the door reads it: it may hold
  // millions of names, or be a sparse file of gigabytes.
  void check_registry() {
    using Key = std::pair<std::string, std::uint64_t>;  // head, length
    std::map<Key, std::uint64_t> first;
    std::uint64_t line = 0;
    try {
      report_.voters = for_each_registered(fs_, kNameKept, [&](const RegistryLine& name) {
        ++line;
        const auto [at, fresh] = first.emplace(Key{std::string(name.head), name.length}, line);
        if (!fresh)
          add(kRegistryFile, static_cast<int>(std::min<std::uint64_t>(line, INT_MAX)),
              "\"" + shown(name.head) + (name.length > name.head.size() ? "..." : "") +
                  "\" is registered again (first on line " + std::to_string(at->second) + ")");
      });
    } catch (const DoorError& e) {
      add(kRegistryFile, 1, reason(e) + ": the door ends the session when a caller answers V");
    }
  }

  // A rewrite that did not finish leaves <file>.new.<host>.<pid>.<random> (or, from an
  // older door, <file>.new.<pid>[.<random>]) behind; one whose process still runs is a
  // rewrite going on now, and another host's processes cannot be seen from here.
  void check_temporaries() {
    DIR* dir = ::opendir(".");
    if (!dir) return;
    std::vector<std::pair<std::string, TemporaryOwner>> found;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      const std::size_t mark = name.find(".new.");
      if (mark == std::string::npos || mark == 0) continue;
      const std::optional<TemporaryOwner> owner = temporary_owner(name, std::string_view(name).substr(0, mark + 5));
      if (owner && (temporary_owner_gone(*owner) || (!owner->host.empty() && owner->host != temporary_host())))
        found.emplace_back(name, *owner);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, owner] : found) {
      const std::string pid = std::to_string(owner.pid);
      if (owner.host.empty() || owner.host == temporary_host())
        add(name, 1, "left by a store that did not finish (process " + pid + " is gone); it can be deleted");
      else
        note(name, 1, "written by process " + pid + " on the host " + shown(owner.host) +
                          "; 'ballotrix-admin check' there tells whether it is left over");
    }
  }

  // A vote or reset left half done: the next vote, start or reset finishes or drops it,
  // and removes one that cannot be read. While a node holds the vote lock the file may
  // be a vote going on now.
  // What stands at name when it is no plain file, in words ("" for a plain file or none).
  static std::string no_plain_file(const char* name) {
    struct stat st {};
    if (::lstat(name, &st) != 0 || S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
  }

  // The lock file is made by the door; anything else in its place stops every vote and
  // every session's start with error 75.
  void check_lock_file() {
    const std::string what = no_plain_file(kVoteLockFile);
    if (what.empty()) return;
    add(kVoteLockFile, 1, what + ", not a plain file: every session ends with error 75 (the door locks it for "
                               "each vote and at each start); remove it, and the door makes its own");
  }

  void check_pending_vote() {
    if (no_plain_file(kPendingVoteFile) == "a folder") {
      add(kPendingVoteFile, 1,
          "a folder, which the door cannot remove: every session ends with error 75 until it is removed");
      return;
    }
    if (::access(kPendingVoteFile, F_OK) != 0 || vote_going_on()) return;
    constexpr const char* kNext = "the next vote, the next call or 'ballotrix-admin reset' ";
    try {
      const std::string bytes = read_file(fs_, kPendingVoteFile, kStoreFileLimit);
      if (bytes.starts_with("reset\r\n")) {
        add(kPendingVoteFile, 1, "a reset into " + shown(parse_pending_reset(bytes)) + " was left half done; " +
                                     kNext + "finishes or drops it");
        return;
      }
      const PendingVote vote = parse_pending_vote(bytes);
      add(kPendingVoteFile, 1,
          "the vote of \"" + shown(vote.name) + "\" was left half done; " + kNext + "finishes or drops it");
    } catch (const DoorError& e) {
      add(kPendingVoteFile, 1,
          "not a whole pending vote or reset (error " + std::to_string(e.number) + "): " + kNext +
              "removes it and changes nothing else");
    }
  }

  static bool vote_going_on() {
    // Opened for writing, so that its close wakes a node that waits for the lock
    // meanwhile; a lock file that is missing, or no plain file, holds no vote.
    struct stat st {};
    try {
      const Descriptor fd = open_plain_file(kVoteLockFile, OpenFor::kLockThere, Links::kRefuse, st);
      return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
    } catch (const DoorError&) {
      return false;
    }
  }

  void check_devices() {
    std::vector<std::string> lines;
    try {
      lines = device_lines(fs_);
    } catch (const DoorError& e) {
      add(kDeviceFile, 1, reason(e));
      return;
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const int line = static_cast<int>(k + 1);
      if (lines[k].empty()) continue;
      if (line > kPorts) {
        add(kDeviceFile, line, "only lines 1 to 4 (COM1 to COM4) are read");
        break;
      }
      if (const auto words = device_line(line, lines[k])) check_device(line, *words);
    }
  }

  // The line as the door takes it apart, its unknown words named; nothing when the door
  // would refuse it.
  std::optional<DeviceWords> device_line(int line, const std::string& text) {
    DeviceWords w;
    try {
      w = split_device_words(text);
    } catch (const DoorError& e) {
      add(kDeviceFile, line, "both telnet and raw: the door stops with error " + std::to_string(e.number) +
                                 "; keep the one that fits the line");
      return std::nullopt;
    }
    if (!w.unknown.empty()) {
      std::string quoted;
      for (std::size_t i = 0; i < w.unknown.size(); ++i)
        quoted += (i == 0 ? "" : i + 1 == w.unknown.size() ? " and " : ", ") + ("\"" + shown(w.unknown[i]) + "\"");
      add(kDeviceFile, line,
          quoted + (w.unknown.size() == 1 ? " is not a word" : " are not words") +
              " the door knows (telnet, raw, utf8, address) and " + (w.unknown.size() == 1 ? "is" : "are") +
              " ignored; words are written in lower case, apart");
    }
    return w;
  }

  void check_device(int line, const DeviceWords& words) {
    const std::string& dev = words.device;
    if (dev.empty() || dev == "stdio") return;
    const std::string what = "COM" + std::to_string(line) + " is \"" + shown(dev) + "\", ";
    struct stat st {};
    if (dev.find('\0') != std::string::npos) {
      add(kDeviceFile, line, what + "a name with a NUL byte in it (error 64)");
    } else if (::stat(dev.c_str(), &st) != 0) {
      add(kDeviceFile, line, what + "which does not exist");
    } else if (S_ISSOCK(st.st_mode)) {
      return;
    } else if (!S_ISCHR(st.st_mode)) {
      add(kDeviceFile, line, what + "which is not a terminal or a socket");
    } else if (!is_terminal(dev, st.st_rdev)) {
      add(kDeviceFile, line, what + "a device that is not a terminal");
    }
  }

  // The kernel's device classes say whether a device is a terminal without opening it:
  // opening a serial port raises DTR, and closing it may drop the line a node holds.
  // Pty slaves have no entry there; opening one touches no modem.
  static bool is_terminal(const std::string& dev, dev_t rdev) {
    char link[PATH_MAX];
    const std::string sys = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) +
                            "/subsystem";
    const ssize_t n = ::readlink(sys.c_str(), link, sizeof link - 1);
    if (n > 0) {
      const std::string target(link, static_cast<std::size_t>(n));
      return target.size() >= 4 && target.compare(target.size() - 4, 4, "/tty") == 0;
    }
    const Descriptor fd(::open(dev.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open()) return errno == EACCES || errno == EBUSY;  // there, but not for us to open
    return ::isatty(fd.get()) == 1;
  }

  // COM3.DEF and COM4.DEF: two register addresses, used only for a call on that port.
  void check_port_file(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return;
    const auto lines = lines_of(file, true);
    if (!lines || !enough_lines(file, *lines, 2)) return;
    for (int k = 0; k < 2; ++k) {
      const std::string& line = (*lines)[static_cast<std::size_t>(k)];
      const double v = numeric_value(line);
      if (v >= 1 && v <= 65535 && v == static_cast<double>(static_cast<long>(v))) continue;
      add(file, k + 1,
          "\"" + shown(line) + "\" is not a register address from 1 to 65535; the door takes 0");
    }
  }

  FileSystem& fs_;
  CheckReport report_;
};

}  // namespace

CheckReport check_board(FileSystem& fs, const std::vector<std::string>& node_files) {
  return Checker(fs).run(node_files);
}

std::string problem_line(const Problem& p, const std::string& prefix) {
  // "." is the board folder itself.
  const std::string file = p.file == "." ? (prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1))
                           : !p.file.empty() && p.file[0] == '/' ? p.file
                                                                  : prefix + p.file;
  return shown_path(file) + ":" + std::to_string(p.line) + ": " + (p.note ? "note: " : "") + p.message;
}

}  // namespace bx::admin
