// What a power cut leaves of a disk, for the in-memory file system of the tests. It
// follows every change the fake makes as a disk would hold it: the bytes written to a
// file stay in the page cache until the file is flushed (fsync, fdatasync), and a
// create, rename or removal stays in the folder's cache until the folder is flushed. A
// power cut may lose any of what is cached: a write in whole, or in part from any
// offset (the end cut off, or the file's new length kept with zeros where the bytes did
// not arrive), and each folder change independently of the others. crash_states()
// lists the disks the cut can leave: every one of them when they are few, else the worst
// cases and a seeded sample.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/by_name.h"

namespace bx::test {

// One disk a power cut can leave: its files (name -> bytes) and folders.
struct CrashState {
  ByName<std::string> files;
  NameSet dirs;
  std::string how;  // what the cut lost, for a failing test's message
};

class PowerModel {
 public:
  // Everything the board holds now is on the disk.
  PowerModel(const std::map<std::string, std::string>& files, const std::set<std::string>& dirs);

  // A new empty file at name (replacing nothing: see renamed for that).
  void created(const std::string& name);
  // bytes written at offset into the file named name (created when it is not known).
  void wrote(const std::string& name, std::uint64_t offset, std::string_view bytes);
  // The file cut back to size bytes (cached like a write, lost or kept whole).
  void cut(const std::string& name, std::uint64_t size);
  // The file's bytes and length are on the disk.
  void synced_file(const std::string& name);
  // The file's length and its bytes from offset to offset + size are on the disk (a
  // write flushed alone, RWF_DSYNC): the writes wholly inside; the others stay cached.
  void synced_range(const std::string& name, std::uint64_t offset, std::uint64_t size);
  // from is renamed to to, replacing what stood there.
  void renamed(const std::string& from, const std::string& to);
  void removed(const std::string& name);
  void made_dir(const std::string& name);
  void removed_dir(const std::string& name);
  void renamed_dir(const std::string& from, const std::string& to);
  // The changes of the folder's entries are on the disk ("." is the board's folder).
  void synced_folder(const std::string& dir);

  // How many changes a cut now could lose: folder changes and cached writes.
  std::size_t cached() const;
  // The disks a cut now can leave. All of them when there are at most limit; else the
  // worst cases (nothing cached kept, all of it kept, each change lost alone, each kept
  // alone, each file's every outcome) and sample more drawn with seed.
  std::vector<CrashState> crash_states(std::size_t limit, std::size_t sample, unsigned seed) const;

  // The folder a name is in ("." for the board's own).
  static std::string folder_of(const std::string& name);

 private:
  struct Write {
    std::uint64_t offset;
    std::string bytes;
    bool cut = false;  // the file's length set to offset, no bytes
  };
  struct Data {
    std::string synced;
    std::vector<Write> cached;
  };
  enum class Kind { kLink, kUnlink, kRename, kMkdir, kRmdir, kRenameDir };
  struct Op {
    Kind kind;
    std::string folder;
    std::string a, b;
    std::uint64_t id = 0;
  };
  struct Namespace {
    std::map<std::string, std::uint64_t> names;
    std::set<std::string> dirs;
  };

  std::uint64_t id_of(const std::string& name);
  static void apply(const Op& op, Namespace& ns);
  // The bytes a file can hold after a cut, the whole cached content first, the synced
  // content second.
  static std::vector<std::string> outcomes(const Data& d);
  CrashState build(const std::vector<bool>& keep, const std::map<std::uint64_t, std::size_t>& pick,
                   const std::map<std::uint64_t, std::vector<std::string>>& options) const;

  Namespace disk_;     // the entries on the disk
  Namespace current_;  // the entries as the processes see them
  std::vector<Op> ops_;  // folder changes not on the disk yet, in order
  std::map<std::uint64_t, Data> data_;
  std::uint64_t next_id_ = 1;
};

}  // namespace bx::test
