/*
 * Reads the menu's screen table and vote counts from two text files, with load and reload sharing
 * read_tally so that the fields come out alike.
 */
#include "booth/catalogue.h"

#include "files/file_system.h"
#include "files/text_files.h"
#include "ground/text.h"

namespace bx {
namespace {

TextReader text_of(FileSystem& fs, const FileName& name) {
  return TextReader(std::string(name), read_file(fs, name, std::numeric_limits<std::size_t>::max()));
}

}  // namespace

Catalogue load_catalogue(FileSystem& fs) {
  Catalogue c;
  {
    TextReader lst = text_of(fs, kCatalogueFile);
    for (auto& screen : c.screens) screen.file = lst.read_line();
    for (auto& screen : c.screens) screen.description = fit(lst.read_line(), kDescriptionWidth);
  }
  c.tally = read_tally(fs);
  return c;
}

TallyFields read_tally(FileSystem& fs) {
  TextReader vot = text_of(fs, kTallyFile);
  TallyFields fields;
  for (auto& field : fields) field = tally_field(vot.read_line());
  return fields;
}

void reload_tally(FileSystem& fs, Catalogue& c) { c.tally = read_tally(fs); }

void store_tally(FileSystem& fs, const Counts& counts) { fs.rewrite(kTallyFile, tally_content(counts)); }

}  // namespace bx
