// The gallery: a static web page of the board's screens and standings for the board's
// web site, which works opened straight from the disk.
#pragma once

#include <string>

#include "admin/standings.h"
#include "booth/screen_display.h"
#include "codec/console_model.h"

namespace bx {
class FileSystem;
}

namespace bx::admin {

// A screen as the door draws it on the console: the door's renderer fills its 25x80
// grid from the art (the bytes before the first byte 26), with bright backgrounds where
// the SAUCE record asks for iCE colours, so that hyperlinks, titles, bright and
// 256-colour codes come out as the door shows them.
ConsoleModel door_screen(const ScreenFile& file);

// The library that paints the pictures, loaded by the first one, and its Debian package.
inline constexpr const char* kAnsiloveLibrary = "libansilove.so.1";
inline constexpr const char* kAnsilovePackage = "libansilove1";

// The grid painted as a PNG with libansilove's IBM PC font (80 columns of 8x16 cells),
// down to the last row that shows anything; a blinking cell is painted steady. Throws
// std::runtime_error with libansilove's reason when it cannot draw it, and naming the
// Debian package to install when the library cannot be loaded.
std::string render_png(const ConsoleModel& screen);

// The page: a heading with the board's name, a bar chart of the standings (a table), and
// each screen's picture (screen-<k>.png beside the page), number, description and votes.
std::string gallery_html(const std::string& bbs_name, const Standings& s);

// Reads the board's files and writes index.html and the pictures into out_dir (created
// when missing), each a new file renamed over its name, never written through a link.
// Returns the number of pictures written.
int write_gallery(FileSystem& fs, const std::string& out_dir);

}  // namespace bx::admin
