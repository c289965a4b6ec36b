// The gallery: a static web page of the board's screens and standings for the board's
// web site, which works opened straight from the disk.
#pragma once

#include <string>

#include "admin/standings.h"

namespace bx::admin {

// A screen drawn as a PNG by libansilove (80 columns, the IBM PC font); the art is the
// door's (the bytes before the first byte 26), with bright backgrounds instead of
// blinking when its SAUCE record asks for iCE colours. Throws std::runtime_error with
// libansilove's reason when it cannot draw it.
std::string render_png(const std::string& art, bool ice_colours);

// The page: a heading with the board's name, an SVG bar chart of the standings, and
// each screen's picture (screen-<k>.png beside the page), number, description and votes.
std::string gallery_html(const std::string& bbs_name, const Standings& s);

// Reads the board in the current directory and writes index.html and the pictures into
// out_dir (created when missing). Returns the number of pictures written.
int write_gallery(const std::string& out_dir);

}  // namespace bx::admin
