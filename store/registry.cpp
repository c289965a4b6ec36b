#include "store/registry.h"

#include <cstring>

namespace bx {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Feeds a reader from where it stands to its end; the number of bytes fed.
std::uint64_t feed_rest(FileReader& in, RegistryScan& scan) {
  char buf[kChunk];
  std::uint64_t total = 0;
  while (const std::size_t n = in.read(buf, sizeof buf)) {
    scan.feed(std::string_view(buf, n));
    total += n;
  }
  return total;
}

}  // namespace

void RegistryScan::feed(std::string_view bytes) {
  // A byte 26 is left out: what comes before and after it runs on as one text.
  for (std::size_t mark; (mark = bytes.find('\x1a')) != std::string_view::npos;) {
    feed_clean(bytes.substr(0, mark));
    bytes.remove_prefix(mark + 1);
  }
  feed_clean(bytes);
}

void RegistryScan::feed_clean(std::string_view b) {
  const char* p = b.data();
  const char* const end = p + b.size();
  while (p < end) {
    if (after_cr_) {
      after_cr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    // The line ends at the first CR or LF: most lines end in CR LF, so the LF is looked
    // for first and the CR only before it.
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>((lf ? lf : end) - p)));
    const char* eol = cr ? cr : lf;
    const char* stop = eol ? eol : end;
    const std::size_t n = static_cast<std::size_t>(stop - p);
    if (n > 0) {
      if (!mismatch_ && matched_ + n <= name_.size() && std::memcmp(name_.data() + matched_, p, n) == 0)
        matched_ += n;
      else
        mismatch_ = true;
      line_length += n;
    }
    if (!eol) return;
    end_line();
    after_cr_ = *eol == '\r';
    p = eol + 1;
  }
}

void RegistryScan::end_line() {
  if (!mismatch_ && matched_ == name_.size()) found_ = true;
  line_length = 0;
  matched_ = 0;
  mismatch_ = false;
}

bool RegistryScan::found() const {
  return found_ || (line_length > 0 && !mismatch_ && matched_ == name_.size());
}

std::string_view RegistryScan::line_start() const { return line_length == 0 ? "" : "\r\n"; }

RegistryCheck check_registry(FileSystem& fs, const std::string& name) {
  std::unique_ptr<FileReader> in = fs.open(kRegistryFile);
  RegistryCheck check{RegistryScan(name), in->stamp(), nullptr};
  check.read.size = feed_rest(*in, check.scan);
  check.file = std::move(in);
  return check;
}

void update_registry_check(FileSystem& fs, RegistryCheck& check) {
  const std::optional<FileStamp> now = fs.stat(kRegistryFile);
  if (check.file == nullptr || !now || !now->same_file(check.read) || now->size < check.read.size) {
    // Another file, or one cut short: read whole (53 when it is gone).
    check = check_registry(fs, check.scan.name());
    return;
  }
  check.file->seek(check.read.size);
  check.read.size += feed_rest(*check.file, check.scan);
}

void register_name(FileSystem& fs, RegistryCheck& check) {
  std::string line(check.scan.line_start());
  line += check.scan.name();
  line += "\r\n";
  fs.append(kRegistryFile, line);
  check.scan.feed(line);
  check.read.size += line.size();
  if (check.file != nullptr) check.file->seek(check.read.size);
}

}  // namespace bx
