// The voter registry, voters.dat: one name a line, only ever appended to. It is read by
// the door's text-line rules, except that a byte 26 ends nothing (an editor may leave
// one, and the door appends after it). It can hold millions of names, so it is read in
// one streaming pass that never builds a line, and a second look reads only what was
// appended since the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace bx {

// Only ever replaced by a rename (a reset's), so a reader that finds it missing looks again.
inline constexpr FileName kRegistryFile{"voters.dat", LinkRule::kRefuse, IfMissing::kLookAgain};
// Held while a vote is recorded or the board put right; a file of its own, since
// plx.vot is renamed over. It also holds the registry's note (see RegistryCheck).
inline constexpr const char* kVoteLockFile = "plx.lck";

// Where the registry's lines end in bytes fed in pieces of any size: CR LF, CR alone and
// LF alone each end a line, and a byte 26 is left out, what comes before and after it
// running on as one text.
class RegistryLineEnds {
 public:
  // Hands on the bytes of the current line as part(run), in runs with no line end among
  // them (an empty one now and then), and each line end as end().
  template <class Part, class End>
  void feed(std::string_view bytes, Part&& part, End&& end);

 private:
  template <class Part, class End>
  void feed_clean(std::string_view bytes, Part& part, End& end);

  bool after_cr_ = false;  // a line just ended at a CR: an LF next is part of that end
};

// Looks for one name among the lines of bytes fed in pieces of any size, keeping only
// where the current line stands. Feeding a file in any split gives the same answer as
// splitting it into lines.
class RegistryScan {
 public:
  explicit RegistryScan(std::string name) : name_(std::move(name)) {}
  void feed(std::string_view bytes);
  // Whether a finished line, or the unfinished last one, equals the name.
  bool found() const;
  // What must go before a name appended now, so that it is read back as a line of its
  // own: nothing after a finished line, else a line end.
  std::string_view line_start() const;
  const std::string& name() const { return name_; }

 private:
  void take(std::string_view part);  // bytes of the current line, no line end among them
  void end_line();

  std::string name_;
  bool found_ = false;
  std::size_t line_length = 0;  // bytes of the current line so far
  std::size_t matched_ = 0;     // how many of them equal the name's first bytes
  bool mismatch_ = false;
  RegistryLineEnds ends_;
};

// Every line of bytes fed in pieces of any size, by the same rules as RegistryScan, handed
// on without ever holding a whole line: its first bytes (at most keep of them) and its
// whole length, so that a registry of gigabytes, or one line of gigabytes, costs no more
// memory than keep.
struct RegistryLine {
  std::string_view head;
  std::uint64_t length = 0;
};
class RegistryLines {
 public:
  using OnLine = std::function<void(const RegistryLine&)>;
  RegistryLines(std::size_t keep, OnLine on_line) : keep_(keep), on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  // Hands on the unfinished last line, when it holds anything.
  void finish();

 private:
  void take(std::string_view part);  // bytes of the current line, no line end among them
  void end_line();

  std::size_t keep_;
  OnLine on_line_;
  std::string head_;
  std::uint64_t length_ = 0;
  RegistryLineEnds ends_;
};

// Hands each line of voters.dat to on_line in one streaming pass (53 when it is
// missing, 75 when it is no plain file); returns how many there are.
std::uint64_t for_each_registered(FileSystem& fs, std::size_t keep, const RegistryLines::OnLine& on_line);

// The number of names in voters.dat, read the same way.
std::uint64_t count_registered(FileSystem& fs);

// What the doors know of the registry's history, kept in plx.lck's first kNoteSize
// bytes (written in place under the vote lock, never flushed; the vote record follows): the registry as the last door's append left it,
// and a generation that goes up whenever a door, under the lock, finds the registry not
// as the last append left it (a sysop's edit, a reset, a door of an older version, a
// crash before the note was written). Only a door's append, made under the lock, keeps
// the generation; so a check made in one generation reads on from where it stopped only
// while the generation is the same and the registry is as the note says.
inline constexpr std::size_t kNoteSize = 256;
struct RegistryNote {
  std::uint64_t generation = 0;
  FileStamp registry;
};
std::string registry_note_content(const RegistryNote& note);
// Nothing for anything that is not a whole note, a missing or empty plx.lck included.
std::optional<RegistryNote> parse_registry_note(std::string_view bytes);
// The note at the start of plx.lck's bytes (as parse_registry_note).
std::optional<RegistryNote> note_in(std::string_view lock_file);

// A look at the registry for one name, remembering how far it read and in which
// generation. The file stays open from the first look to the commit: while it is held,
// its inode cannot be given to a new voters.dat (a reset's), so the same device and
// inode mean the same file.
struct RegistryCheck {
  RegistryScan scan;
  FileStamp read;  // the file and how much of it was read
  std::unique_ptr<FileReader> file;  // that file, standing where the reading stopped
  std::optional<std::uint64_t> generation;  // the note's when the reading began
  bool found() const { return scan.found(); }
};

// Reads the whole registry once (53 when it is missing).
RegistryCheck check_registry(FileSystem& fs, const std::string& name);

// Brings a check up to date under the vote lock, so that the registry cannot grow
// between this look and the append: reads only what was appended since when the note
// says that only doors have appended since the check began (the same generation, the
// registry as the last append left it, the same file no shorter), else the whole file
// again; a registry found not as the note says starts a new generation.
void update_registry_check(FileSystem& fs, RegistryCheck& check);
// The same with the note plx.lck holds, which the caller read under the vote lock held
// now (the vote record's read takes it along, sparing a look of its own).
void update_registry_check(FileSystem& fs, RegistryCheck& check, const std::optional<RegistryNote>& note);

// Appends the checked name to the registry so that the check's rules read it back, and
// notes the registry as the append left it; the check must be up to date and the vote
// lock held. flushed false leaves the line to a later flush (the vote record holds it
// meanwhile).
void register_name(FileSystem& fs, RegistryCheck& check, bool flushed = true);

template <class Part, class End>
void RegistryLineEnds::feed(std::string_view bytes, Part&& part, End&& end) {
  for (std::size_t mark; (mark = bytes.find('\x1a')) != std::string_view::npos;) {
    feed_clean(bytes.substr(0, mark), part, end);
    bytes.remove_prefix(mark + 1);
  }
  feed_clean(bytes, part, end);
}

template <class Part, class End>
void RegistryLineEnds::feed_clean(std::string_view bytes, Part& part, End& end) {
  while (!bytes.empty()) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    // memchr for the LF, then for a CR only before it, rather than a search for either:
    // most lines end in CR LF, and a sparse registry may hold gigabytes without one.
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    const void* cr = std::memchr(bytes.data(), '\r', lf_at);
    const std::size_t eol = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) : lf_at;
    part(bytes.substr(0, eol));
    if (eol == bytes.size()) return;
    after_cr_ = bytes[eol] == '\r';
    end();
    bytes.remove_prefix(eol + 1);
  }
}

}  // namespace bx
