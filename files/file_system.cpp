#include "files/file_system.h"

#include <cerrno>

#include "ground/errors.h"

namespace bx {

std::optional<FileStamp> FileSystem::stat(const FileName& name) {
  const std::optional<Entry> there = look(name);
  if (!there) return std::nullopt;
  return there->stamp;
}

bool FileSystem::is_link(const FileName& name) {
  const std::optional<Entry> there = look(strict(name));
  return there && there->kind == Entry::Kind::kLink;
}

std::string read_file(FileSystem& fs, const FileName& name, std::size_t limit) {
  // A file replaced by another host of a network file system while it is read can turn
  // stale under the reader (ESTALE): then the file named so now is read from the start.
  for (int again = 0;; ++again) {
    try {
      const std::unique_ptr<FileReader> in = fs.open(name);
      std::string data;
      char buf[65536];
      const std::uint64_t size = in->stamp().size;
      while (const std::size_t n = in->read(buf, sizeof buf)) {
        if (data.size() + n > limit)
          throw DoorError{err::kOutOfStringSpace, name + " holds more than " + std::to_string(limit) + " bytes"};
        data.append(buf, n);
        // A short read once the size the open saw is in is the end: no second look for it.
        if (n < sizeof buf && data.size() >= size) break;
      }
      return data;
    } catch (const DoorError& e) {
      if (e.cause != ESTALE || again == 3) throw;
    }
  }
}

}  // namespace bx
