// Files of the door: the one way a board file is opened, text lines in and out with the
// CP437 rules, whole-file rewrites that survive a crash, outputs that never write through
// a link, and appends of whole lines. Every failure throws DoorError with the door's
// number for it (53 missing, 62 read past the end, 61 disk full, 75 not a plain file, ...).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/durability.h"
#include "ground/descriptor.h"

namespace bx {

// What a board file is opened for (kLock: read and write, as the lock file is; kLockThere
// the same without making a missing one), and whether a link in its place is followed
// (only the tally is shared that way) or refused.
enum class OpenFor { kRead, kAppend, kLock, kLockThere };
enum class Links { kFollow, kRefuse };

// Opens a board file the one way every board file is opened: without blocking, so that
// a FIFO or a device put in its place cannot hang the open (nor a hang-up or SIGTERM
// wait behind it), then looked at through the descriptor, which must be a plain file.
// Throws 53 when missing, 75 for a directory, a FIFO, a
// device, or a link where links are refused; kAppend and kLock create a missing file; st
// gets the file's status.
Descriptor open_plain_file(const std::string& path, OpenFor how, Links links, struct stat& st);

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

// Every byte of a plain file (see open_plain_file), byte 26 included; more than limit
// bytes throws 14 rather than taking them all in.
std::string read_whole_file(const std::string& path,
                            std::size_t limit = std::numeric_limits<std::size_t>::max());

// Reads a file as text lines, one at a time.
class TextReader {
 public:
  explicit TextReader(const std::string& path);  // throws 53 when missing, 64 for ""
  // The lines of bytes already read from the file named name.
  TextReader(std::string name, std::string_view bytes);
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
// ("<name>.new.<host>.<pid>.<random>", created exclusively, so a link planted under a
// predictable name is never written through), flushed, renamed over it, the directory
// flushed. A path that is a link is replaced where the chain of links ends, so the
// links, and whoever shares the file through them, stay; the file keeps its mode.
// With Durable::kLater neither the new file nor the folder is flushed: a reader still
// sees the old content or the new, but a power cut may take the new one back (or leave
// it torn) until something flushes them.
void write_file_atomic(const std::string& path, std::string_view content, Durable durable = Durable::kNow);

// Writes what is left to read of the file open as source (named source_name) at path
// as write_file_atomic writes, a piece at a time, so that a file of any size takes
// little memory.
void copy_file_atomic(int source, const std::string& source_name, const std::string& path);

// Writes an output of the sysop's tools (a web page, a picture, a prepared copy) the
// same way, except that whatever stands at path, a link included, is itself replaced
// and never written through: a link planted there cannot send the bytes to another file.
void write_output_file(const std::string& path, std::string_view content);

// Where a chain of links from path ends (path itself when it is no link or missing):
// the file a rewrite replaces.
std::string rewrite_target(const std::string& path);

// Flushes the folder's entries (a rename, a new or removed file) to the disk; a folder
// that cannot be opened or flushed throws with the folder named and when (for example
// "after plx.vot was replaced") and the system's reason.
void flush_folder(const std::string& dir, const std::string& when);

// The folder part of a path ("." when there is none) and the name after it.
std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

// The lines joined, each ended by CR LF.
std::string join_crlf(const std::vector<std::string>& lines);

// A log opened for appending whole lines (created when missing): a plain file opened
// without blocking and never through a link, so a FIFO cannot hang the door and a
// planted link cannot make it append to another file. Each line goes out in one write.
class AppendFile {
 public:
  AppendFile() = default;
  explicit AppendFile(const std::string& path, Sync sync = Sync::kEachLine);
  bool is_open() const { return fd_.is_open(); }
  // Writes line followed by CR LF, whole, and with Sync::kEachLine flushes it to the disk.
  void write_line(std::string_view line);
  void close() { fd_.reset(); }

 private:
  Descriptor fd_;
  Sync sync_ = Sync::kEachLine;
  std::string path_;
};

// Appends bytes to the file open as fd (for appending; named path) in one write, so that
// the appends of two nodes never interleave. When the disk or the file-size limit takes
// only part of them, that part is taken back out and false returned: the file is as it
// was. Another failure throws, the file named.
bool append_whole(const Descriptor& fd, std::string_view bytes, const std::string& path);

// Appends one line (plus CR LF) to a log, opening and closing it.
void append_line(const std::string& path, std::string_view line);

}  // namespace bx
