#include "store/registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bx {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kLongChunk = 1024 * 1024;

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

void RegistryLines::feed(std::string_view bytes) {
  // A byte 26 is left out: what comes before and after it runs on as one text.
  for (std::size_t mark; (mark = bytes.find('\x1a')) != std::string_view::npos;) {
    feed_clean(bytes.substr(0, mark));
    bytes.remove_prefix(mark + 1);
  }
  feed_clean(bytes);
}

void RegistryLines::feed_clean(std::string_view bytes) {
  while (!bytes.empty()) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    // memchr for each line end rather than a search for either, since a sparse registry
    // may hold gigabytes without one.
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    const void* cr = std::memchr(bytes.data(), '\r', lf_at);
    const std::size_t eol = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) : lf_at;
    take(bytes.substr(0, eol));
    if (eol == bytes.size()) return;
    after_cr_ = bytes[eol] == '\r';
    end_line();
    bytes.remove_prefix(eol + 1);
  }
}

void RegistryLines::take(std::string_view part) {
  length_ += part.size();
  head_.append(part.substr(0, keep_ - std::min(keep_, head_.size())));
}

void RegistryLines::end_line() {
  on_line_(RegistryLine{head_, length_});
  head_.clear();
  length_ = 0;
}

void RegistryLines::finish() {
  if (length_ > 0) end_line();
}

std::uint64_t for_each_registered(FileSystem& fs, std::size_t keep, const RegistryLines::OnLine& on_line) {
  std::uint64_t lines = 0;
  RegistryLines split(keep, [&](const RegistryLine& line) {
    ++lines;
    on_line(line);
  });
  const std::unique_ptr<FileReader> in = fs.open(kRegistryFile);
  // Large reads: a registry may be gigabytes, and a sparse one is read several times
  // faster so.
  std::vector<char> buf(kLongChunk);
  while (const std::size_t n = in->read(buf.data(), buf.size())) split.feed(std::string_view(buf.data(), n));
  split.finish();
  return lines;
}

std::uint64_t count_registered(FileSystem& fs) {
  return for_each_registered(fs, 0, [](const RegistryLine&) {});
}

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
