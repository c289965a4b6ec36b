// How the booth shows an ANSI screen file: the whole file on the sysop's console first,
// then line by line to the caller.
#pragma once

#include <cstddef>
#include <string>

namespace bx {

class FileSystem;
struct Session;

// The most art (bytes before the first byte 26) a screen file may hold; ANSI screens are
// a few kilobytes, and a caller at 2400 bit/s would wait hours for this much.
inline constexpr std::size_t kMaxScreenBytes = std::size_t{4} << 20;

struct ScreenFile {
  std::string art;           // the bytes before the first byte 26
  bool ice_colours = false;  // its SAUCE record asks for bright backgrounds, not blinking
};

// A screen file read the way the booth reads it before showing it: a missing file throws
// 53, one that is not a plain file 75, one with more than kMaxScreenBytes of art 7. Of
// the SAUCE record after the byte 26 only the last 128 bytes of the file are read, for
// its flags. The name is only ever opened.
ScreenFile read_screen_file(FileSystem& fs, const std::string& file_name);
// Its art alone.
std::string read_screen(FileSystem& fs, const std::string& file_name);

// Whether a screen's writes to the caller each check the carrier first (a screen the
// caller chose, which may be long) or only wait for clear-to-send (the booth's own).
enum class CarrierChecks { kNone, kEveryWrite };

// Reads the file (a missing one throws 53, one that is not a plain file 75, one with more
// than kMaxScreenBytes of art 7, all before anything is shown), draws it on the console,
// redraws the status line, and then, unless the session is local, sends each line
// followed by byte 13 alone, waiting for clear-to-send before each write and, with
// kEveryWrite, checking the carrier too. Byte 26 ends the file on both sides.
// The name is only ever opened, never handed to a shell.
void screen_display(Session& s, const std::string& file_name, CarrierChecks carrier);

}  // namespace bx
