// The gallery's pictures follow each screen's SAUCE record as the door's console does:
// iCE colours draw bright backgrounds instead of blinking.
#include "admin/gallery.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/standings.h"
#include "files/posix_file_system.h"
#include "support/fakes.h"
#include "support/sauce_record.h"

namespace bx::admin {
namespace {

TEST(AdminGalleryPictures, SauceIceColoursReachThePicture) {
  test::ScratchDir dir;
  const std::string art = "\x1b[2J\x1b[2;1H\x1b[5;44mICE\r\n";
  const std::string files[] = {art + "\x1a" + test::sauce_record(1, 1, 0x01), art + "\x1a",
                               art + "\x1a" + test::sauce_record(1, 1, 0x00)};
  std::string lst;
  for (int k = 1; k <= 10; ++k) {
    dir.write("s" + std::to_string(k) + ".ans", files[k <= 3 ? k - 1 : 1]);
    lst += "s" + std::to_string(k) + ".ans\r\n";
  }
  for (int k = 1; k <= 10; ++k) lst += "Screen " + std::to_string(k) + "\r\n";
  dir.write("plx.lst", lst);
  dir.write("plx.cfg", "Test BBS\r\n\r\n\r\nDOOR.SYS\r\nNO\r\n10\r\n");
  dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  dir.write("voters.dat", "");
  PosixFileSystem here;
  ASSERT_EQ(write_gallery(here, "site"), 10);
  EXPECT_NE(dir.read("site/screen-1.png"), dir.read("site/screen-2.png")) << "the iCE record changed nothing";
  EXPECT_EQ(dir.read("site/screen-2.png"), dir.read("site/screen-3.png")) << "a blinking record is the default";
  EXPECT_EQ(dir.read("site/screen-1.png").substr(1, 3), "PNG");
}

// Counts of 10^15 and more are printed as their exact digits in the table, the JSON and
// the gallery page, and the total of counts near 2^53 is exact too.
TEST(AdminStandings, BigCountsArePrintedExactly) {
  Standings s;
  const double votes[] = {1234567890123456, 9007199254740992, 1000000000000000, 999999999999999, 8};
  for (int k = 0; k < 5; ++k) s.screens.push_back({k + 1, "s.ans", "Screen", votes[k], k + 1});
  for (double v : votes) s.total += v;
  s.voters = 3;
  const std::string total = "12241767144864455";
  const std::string text = results_text(s, false), json = results_json(s),
                    page = gallery_html("Test BBS", s);
  for (const char* digits : {"1234567890123456", "9007199254740992", "1000000000000000", "999999999999999"}) {
    EXPECT_NE(text.find(std::string("  ") + digits + "  "), std::string::npos) << digits << "\n" << text;
    EXPECT_NE(json.find(std::string("\"votes\":") + digits + ","), std::string::npos) << digits << "\n" << json;
    EXPECT_NE(page.find(std::string(digits) + " votes"), std::string::npos) << digits;
  }
  EXPECT_NE(text.find("Total " + total + " votes"), std::string::npos) << text;
  EXPECT_NE(json.find("\"total\":" + total + ","), std::string::npos) << json;
  EXPECT_NE(page.find(total + " votes from 3"), std::string::npos);
  EXPECT_NE(text.find("12241767144864452 more votes than registered voters"), std::string::npos) << text;
}

// The picture is the door's reading of the art: a hyperlink and a title are not drawn,
// and the bright and 256-colour codes give the PC colours the door shows, so art written
// with today's codes is pictured exactly as the same art in the sixteen colours.
TEST(AdminGalleryPictures, TodaysCodesArePicturedAsTheirPlainForm) {
  struct Case {
    const char* what;
    std::string modern, plain;
  } cases[] = {
      {"an OSC 8 hyperlink and a title", "\x1b]8;;https://example.org/\x07link\x1b]8;;\x1b\\ \x1b]2;Title\x07text",
       "link text"},
      {"bright foregrounds 90-97", "\x1b[91mred\x1b[97mwhite\x1b[90mgrey", "\x1b[1;31mred\x1b[37mwhite\x1b[30mgrey"},
      {"bright backgrounds 100-107", "\x1b[104;30mblue\x1b[0m plain",
       "\x1b[?33h\x1b[5;44;30mblue\x1b[0m plain\x1b[?33l"},
      {"256 colours in the first sixteen", "\x1b[38;5;9mred\x1b[48;5;4mon blue", "\x1b[1;31mred\x1b[44mon blue"},
      {"256 colours from the cube and the greys", "\x1b[38;5;196mred\x1b[38;5;21mblue\x1b[38;5;250mgrey",
       "\x1b[31mred\x1b[34mblue\x1b[37mgrey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string frame = "\x1b[2J\x1b[2;1H";
    const ConsoleModel modern = door_screen(ScreenFile{frame + c.modern + "\r\n", false});
    const ConsoleModel plain = door_screen(ScreenFile{frame + c.plain + "\r\n", false});
    EXPECT_EQ(render_png(modern), render_png(plain));
  }
  // A different picture does give different bytes.
  EXPECT_NE(render_png(door_screen(ScreenFile{"\x1b[31mred\r\n", false})),
            render_png(door_screen(ScreenFile{"\x1b[32mred\r\n", false})));
}

// Screens with equal votes share a rank on the page, in the chart and under each
// picture, and the page says what the mark means.
TEST(AdminGalleryPage, EqualVotesShareARank) {
  Standings s;
  const double votes[] = {5, 3, 3, 1};
  const int ranks[] = {1, 2, 2, 4};
  for (int k = 0; k < 4; ++k)
    s.screens.push_back(ScreenStanding{k + 1, "s.ans", "Screen " + std::to_string(k + 1), votes[k], ranks[k],
                                       ranks[k] == 2});
  s.total = 12;
  const std::string page = gallery_html("BBS", s);
  for (const char* part : {"1 \u00b7 1. Screen 1", "2= \u00b7 2. Screen 2", "2= \u00b7 3. Screen 3",
                           "4 \u00b7 4. Screen 4", "3 votes (25.0%), rank 2=</figcaption>",
                           "<p>Screens with equal votes share a rank (marked =).</p>"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  for (auto& screen : s.screens) screen.tied = false;
  EXPECT_EQ(gallery_html("BBS", s).find("share a rank"), std::string::npos);
}

}  // namespace
}  // namespace bx::admin
