/*
 * Builds a throwaway board directory for an end-to-end test and fills it with files the door
 * reads. The constructor makes a temporary root and copies the demo board into a subdirectory; the
 * destructor removes the whole root. In between, tests place files byte for byte through write()
 * and inspect them through read(). The configuration and drop-file writers join their lines into
 * one text and hand it to write(), so they throw when it does.
 */
#include "support/board.h"

#include "files/text_files.h"
#include "ground/text.h"
#include "support/process_util.h"

namespace bx::e2e {

using namespace util;

// ---------------------------------------------------------------- Board

Board::Board() {
  // mkdtemp replaces the X's in place, so the template has to be a writable array, not a pointer
  // to a literal.
  char tmpl[] = "/tmp/ballotrix-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  root_ = tmpl;
  // The board sits one level below the root, so files placed by beside() stay out of it and one
  // remove_all still takes both.
  dir_ = root_ + "/board";
  std::error_code ec;
  fs::create_directory(dir_, ec);
  if (ec) throw std::runtime_error("cannot make " + dir_ + ": " + ec.message());
  if (!fs::is_directory(demo_dir())) throw std::runtime_error("no demo board at " + demo_dir());
  fs::copy(demo_dir(), dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           ec);
  if (ec) throw std::runtime_error("cannot copy the demo board: " + ec.message());
}

Board::~Board() {
  if (std::getenv("BALLOTRIX_KEEP_BOARDS")) return;  // for looking at a failed run
  // With an error_code a failed removal does not throw, which inside a destructor would end the
  // test program.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Board::write(const std::string& name, std::string_view bytes) const {
  std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened leaves the stream failed and the write does nothing, so this
  // check covers the open too.
  if (!f) throw std::runtime_error("cannot write " + path(name));
}

std::string Board::read(const std::string& name) const {
  std::ifstream f(path(name), std::ios::binary);
  std::stringstream ss;
  // A file that did not open yields no characters, so missing and empty files both read as "";
  // exists() tells them apart.
  ss << f.rdbuf();
  return ss.str();
}

bool Board::exists(const std::string& name) const { return fs::exists(path(name)); }

std::string Board::bbs_name() const {
  std::string cfg = read("plx.cfg");
  // Stops at CR or LF, so both line-ending styles work; without either, npos makes substr keep the
  // whole text.
  return cfg.substr(0, cfg.find_first_of("\r\n"));
}

void Board::write_config(const std::string& name, const std::string& bbs,
                         const std::string& drop_path, const std::string& speed,
                         int highest, const std::string& eol) const {
  write(name, bbs + eol + "unused" + eol + "unused" + eol + drop_path + eol + speed + eol +
                  std::to_string(highest) + eol);
}

void Board::write_door_sys(const DoorSys& d, const std::string& name) const {
  // A value's place in this list is its line number in the file: d.user is the 10th entry,
  // d.minutes the 19th, d.ansi the 39th. Inserting or removing an entry shifts all that follow.
  std::vector<std::string> lines = {d.port,
                                    d.speed_code,
                                    d.data_bits,
                                    "1",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    "Y",
                                    d.user,
                                    "Ravenna",
                                    "555-0100",
                                    "555-0101",
                                    "SECRET",
                                    "30",
                                    "12",
                                    "12-01-94",
                                    "3600",
                                    d.minutes,
                                    d.graphics,
                                    "23",
                                    "N",
                                    "1,2,3",
                                    "1",
                                    "12-31-99",
                                    "7",
                                    "Y",
                                    "0",
                                    "0",
                                    "0",
                                    "999999",
                                    "12-01-94",
                                    "C:\\BBS\\FILES",
                                    "C:\\BBS\\FILES",
                                    "Sysop",
                                    "Ada",
                                    "00:05",
                                    "Y",
                                    d.ansi,
                                    "Y",
                                    "14",
                                    "32768",
                                    "12-01-94",
                                    "09:00",
                                    "10:00",
                                    "99",
                                    "0",
                                    "0",
                                    "0",
                                    "None",
                                    "0",
                                    "0"};
  // Cuts the list from the end: 31 keeps everything up to "999999" and drops d.ansi with the rest.
  // A count above 52 would add empty lines, and a negative one would become a huge size.
  lines.resize(static_cast<std::size_t>(d.line_count));
  std::string text;
  for (const auto& l : lines) text += l + d.eol;
  write(name, text);
}

void Board::write_door32(const Door32Sys& d, const std::string& name) const {
  const std::string lines[] = {d.comm_type, d.handle,  d.baud,      "Night Owl 2.1", "7", d.real_name,
                               d.alias,     "30",      d.minutes,   d.emulation,     "1"};
  std::string text;
  for (const auto& l : lines) text += l + d.eol;
  write(name, text);
}

void Board::write_com1(const std::string& device) const { write("plx.dev", device + "\r\n"); }

void Board::setup_remote(const std::string& device, const DoorSys& d) const {
  // The drop file named here must match the default name in write_door_sys, which the next call
  // relies on.
  write_config(kNodeConfig, kNodeBbs, "DOOR.SYS");
  write_door_sys(d);
  write_com1(device);
}

}  // namespace bx::e2e
