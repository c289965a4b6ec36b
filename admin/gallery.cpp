#include "admin/gallery.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

// Only the declarations: the library itself is loaded when a picture is drawn.
#include <ansilove.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "admin/shown.h"
#include "booth/screen_display.h"
#include "startup/startup.h"
#include "files/file_system.h"
#include "store/tally.h"
#include "ground/errors.h"
#include "files/text_files.h"
#include "ground/text.h"

namespace bx::admin {
namespace {

// Text for HTML: shown as the console draws it, with the markup characters escaped.
std::string html(std::string_view cp437) {
  std::string out;
  for (char c : shown(cp437)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string votes_text(long double votes) { return exact_count_text(votes) + (votes == 1 ? " vote" : " votes"); }

// One horizontal bar per screen, best first, scaled so that the most votes fill kBars
// pixels. A table of the page's own text, so that the browser makes the label column as
// wide as the longest label in whatever font it has: rank, number and description are
// never cut off.
std::string chart_table(const Standings& s) {
  constexpr int kBars = 360;
  std::vector<ScreenStanding> order = s.screens;
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  double most = 0;
  for (const auto& screen : order) most = std::max(most, screen.votes);
  std::string table = "<table class=\"chart\" aria-label=\"Votes per screen\">\n";
  for (const auto& screen : order) {
    const double width = most > 0 && screen.votes > 0 ? screen.votes / most * kBars : 0;
    table += "  <tr><th scope=\"row\">" + rank_text(screen) + " \u00b7 " + std::to_string(screen.number) + ". " +
             html(screen.description) + "</th><td><span class=\"bar\" data-screen=\"" +
             std::to_string(screen.number) + "\" style=\"width: " + number(width) + "px\"></span>" +
             exact_count_text(screen.votes) + " (" + number(percent(s, screen)) + "%)</td></tr>\n";
  }
  return table + "</table>\n";
}

constexpr const char* kStyle = R"(body { background: #111; color: #ddd; font-family: sans-serif; margin: 2em; }
h1, h2 { font-weight: normal; }
.chart { border-collapse: collapse; font-size: 14px; }
.chart th { font-weight: normal; text-align: right; white-space: nowrap; padding: 3px 8px 3px 0; }
.chart td { white-space: nowrap; padding: 3px 0; }
.chart .bar { display: inline-block; height: 20px; margin-right: 6px; vertical-align: middle; background: #3ac; }
.screens { display: flex; flex-wrap: wrap; gap: 2em; }
figure { margin: 0; }
figure img { display: block; width: 640px; max-width: 100%; height: auto; image-rendering: pixelated; }
figcaption { margin-top: 0.5em; }
)";

// A cell as the picture shows it: the character and a PC attribute whose bit 7 is a
// bright background. A blinking cell shows its steady phase.
bool shows_nothing(const Cell& c) { return (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF) && c.background() == 0; }

// The grid as binary text, a character and an attribute per cell, row by row, down to
// the last row that shows anything (one row at least).
std::string binary_cells(const ConsoleModel& screen) {
  int last = 1;
  for (int row = 1; row <= kRows; ++row)
    for (int col = 1; col <= kCols; ++col)
      if (!shows_nothing(screen.cell(row, col))) last = row;
  std::string out;
  out.reserve(static_cast<std::size_t>(last * kCols * 2));
  for (int row = 1; row <= last; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      const Cell& c = screen.cell(row, col);
      out += static_cast<char>(c.ch);
      out += static_cast<char>((c.attr & 0x7F) | (c.background() >= 8 ? 0x80 : 0));
    }
  }
  return out;
}

// libansilove, loaded by the first picture. It pulls in an image stack (libgd and its
// codecs, X11 and fontconfig) that no other command needs, and whose loading alone makes
// system calls a sandboxed service refuses, so the program does not link it.
struct Ansilove {
  decltype(&ansilove_init) init = nullptr;
  decltype(&ansilove_binary) binary = nullptr;
  decltype(&ansilove_error) error = nullptr;
  decltype(&ansilove_clean) clean = nullptr;
};

const Ansilove& ansilove() {
  static const Ansilove lib = [] {
    const auto missing = [](const char* why) {
      return std::runtime_error(std::string("the gallery's pictures need ") + kAnsiloveLibrary +
                                ", which cannot be loaded (" + (why ? why : "no reason given") +
                                "): install the Debian package " + kAnsilovePackage);
    };
    // Never unloaded: the functions are used until the program ends.
    void* handle = ::dlopen(kAnsiloveLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw missing(::dlerror());
    Ansilove found;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      if (!fn) throw missing(::dlerror());
    };
    bind(found.init, "ansilove_init");
    bind(found.binary, "ansilove_binary");
    bind(found.error, "ansilove_error");
    bind(found.clean, "ansilove_clean");
    return found;
  }();
  return lib;
}

}  // namespace

ConsoleModel door_screen(const ScreenFile& file) {
  ConsoleModel m;
  m.draw_ansi(file.art, file.ice_colours);
  return m;
}

std::string render_png(const ConsoleModel& screen) {
  const std::string cells = binary_cells(screen);
  const Ansilove& lib = ansilove();
  ansilove_ctx ctx;
  ansilove_options options;
  if (lib.init(&ctx, &options) != 0) throw std::runtime_error("libansilove cannot start");
  options.font = ANSILOVE_FONT_CP437;
  options.bits = 8;
  options.columns = kCols;
  options.icecolors = true;  // bit 7 is a bright background; blinking cells have it cleared
  // The cells are handed over in memory; libansilove only reads them. The marker tells
  // its clean-up that there is no mapping of its own to undo.
  ctx.buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(cells.data()));
  ctx.length = ctx.maplen = cells.size();
  const int rc = lib.binary(&ctx, &options);
  std::string png;
  if (rc == 0 && ctx.png.buffer) png.assign(reinterpret_cast<const char*>(ctx.png.buffer), static_cast<std::size_t>(ctx.png.length));
  const std::string why = rc == 0 ? "" : lib.error(&ctx);
  ctx.buffer = static_cast<uint8_t*>(MAP_FAILED);
  lib.clean(&ctx);
  if (rc != 0 || png.empty()) throw std::runtime_error("libansilove: " + (why.empty() ? std::string("no picture") : why));
  return png;
}

std::string gallery_html(const std::string& bbs_name, const Standings& s) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html(bbs_name) +
                     ": the screens and the votes</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
  page += "<h1>" + html(bbs_name) + "</h1>\n<p>" + votes_text(s.total) + " from " + std::to_string(s.voters) +
          (s.voters == 1 ? " voter" : " voters") + ".</p>\n";
  page += "<h2>Standings</h2>\n" + chart_table(s);
  if (const std::string note = shared_rank_note(s); !note.empty()) page += "<p>" + note + ".</p>\n";
  page += "<h2>The screens</h2>\n<div class=\"screens\">\n";
  for (const auto& screen : s.screens) {
    const std::string n = std::to_string(screen.number);
    page += "<figure id=\"screen-" + n + "\">\n  <img src=\"screen-" + n + ".png\" alt=\"" + html(screen.description) +
            "\">\n  <figcaption>" + n + ". " + html(screen.description) + ": " + votes_text(screen.votes) + " (" +
            number(percent(s, screen)) + "%), rank " + rank_text(screen) + "</figcaption>\n</figure>\n";
  }
  return page + "</div>\n</body>\n</html>\n";
}

int write_gallery(FileSystem& fs, const std::string& out_dir) {
  const Configuration config = read_config_file(fs, "plx.cfg");
  const Standings s = load_standings(fs);
  // Every picture is drawn before anything is written, so a screen that fails leaves
  // no half-made gallery behind.
  std::vector<std::string> pictures;
  for (const auto& screen : s.screens) {
    pictures.push_back(render_png(door_screen(read_screen_file(fs, screen.file))));
  }
  // Outputs replace whatever stands at their names, and a link planted there is replaced,
  // never written through.
  fs.make_dir(out_dir);
  for (std::size_t i = 0; i < pictures.size(); ++i)
    fs.write_output(out_dir + "/screen-" + std::to_string(i + 1) + ".png", pictures[i]);
  fs.write_output(out_dir + "/index.html", gallery_html(config.bbs_name, s));
  return static_cast<int>(pictures.size());
}

}  // namespace bx::admin
