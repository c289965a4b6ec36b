// Appends of whole lines, the way the activity log, the error log and the registry
// grow. Every failure throws DoorError with the door's number for it.
#pragma once

#include <string>
#include <string_view>

namespace bx {

// Whether each line is forced to the disk before write_line returns.
enum class Sync { kEachLine, kNone };

// A file opened for appending (created when missing). Each line goes out in one write.
class AppendFile {
 public:
  AppendFile() = default;
  explicit AppendFile(const std::string& path, Sync sync = Sync::kEachLine);
  AppendFile(AppendFile&& o) noexcept : fd_(o.fd_), sync_(o.sync_), path_(std::move(o.path_)) { o.fd_ = -1; }
  AppendFile& operator=(AppendFile&& o) noexcept;
  ~AppendFile() { close(); }
  bool is_open() const { return fd_ >= 0; }
  // Writes line followed by CR LF, whole, and with Sync::kEachLine flushes it to the disk.
  void write_line(std::string_view line);
  void close();

 private:
  int fd_ = -1;
  Sync sync_ = Sync::kEachLine;
  std::string path_;
};

// Appends one line (plus CR LF) to a file, opening and closing it.
void append_line(const std::string& path, std::string_view line);

}  // namespace bx
