// Files of the door: text lines in and out with the CP437 rules, whole-file rewrites
// that survive a crash, and appends of whole lines. Every failure throws DoorError
// with the door's number for it (53 missing, 62 read past the end, 61 disk full, ...).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/append_file.h"

namespace bx {

// An open file descriptor, closed when it goes out of scope unless released.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int release() { return std::exchange(fd, -1); }
};

// Splits the bytes of a data file (configuration, drop file, catalogue, tally, registry,
// port definitions, plx.dev) into text lines: CR LF, LF alone and CR alone each end a
// line, since boards and the sysop's editors write all three; byte 26 ends the data; a
// last line without a line end is still a line.
std::vector<std::string> split_text_lines(std::string_view bytes);

// Splits the bytes of a screen file into the lines the caller is sent: a line ends at CR
// (a CR LF pair is removed together); a lone LF stays in the line, and so does a CR
// right after such a lone LF, so art that moves the cursor with LF reaches the caller as
// it was drawn; byte 26 ends the data.
std::vector<std::string> split_screen_lines(std::string_view bytes);

// The same lines as views into bytes, one call of fn each, without a string per line.
void for_each_screen_line(std::string_view bytes, const std::function<void(std::string_view)>& fn);

// The bytes of a file up to (not including) its first byte 26.
std::string read_file_bytes(const std::string& path);

// Every byte of a file, byte 26 included.
std::string read_whole_file(const std::string& path);

// Reads a file as text lines, one at a time.
class TextReader {
 public:
  explicit TextReader(const std::string& path);  // throws 53 when missing, 64 for ""
  bool at_end() const { return next_ >= lines_.size(); }
  // The next line; throws DoorError 62 when there is none.
  std::string read_line();
  // A number item: leading blanks skipped, ends at a blank, a comma or the line end.
  double read_number_item();

 private:
  std::string path_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

// Replaces the file with content so that a crash, a full disk or a file-size limit
// leaves either the old file or the new one: written to a temporary file beside it
// ("<name>.new.<pid>.<random>", created exclusively, so a link planted under a
// predictable name is never written through), flushed, renamed over it, the directory
// flushed. A path that is a link is replaced where the chain of links ends, so the
// links, and whoever shares the file through them, stay; the file keeps its mode.
void write_file_atomic(const std::string& path, std::string_view content);

// Where a chain of links from path ends (path itself when it is no link or missing):
// the file a rewrite replaces.
std::string rewrite_target(const std::string& path);

// The folder part of a path ("." when there is none) and the name after it.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// The lines joined, each ended by CR LF.
std::string join_crlf(const std::vector<std::string>& lines);

}  // namespace bx
