#include "booth/catalogue.h"

#include "terminal/files.h"
#include "terminal/text.h"

namespace bx {

Catalogue load_catalogue() {
  Catalogue c;
  {
    TextReader lst(kCatalogueFile);
    for (auto& screen : c.screens) screen.file = lst.read_line();
    for (auto& screen : c.screens) screen.description = fit(lst.read_line(), kDescriptionWidth);
  }
  c.tally = read_tally();
  return c;
}

TallyFields read_tally() {
  TextReader vot(kTallyFile);
  TallyFields fields;
  for (auto& field : fields) field = tally_field(vot.read_line());
  return fields;
}

void reload_tally(Catalogue& c) { c.tally = read_tally(); }

void store_tally(const Counts& counts) { write_file_atomic(kTallyFile, tally_content(counts)); }

}  // namespace bx
