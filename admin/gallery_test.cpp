// The gallery's pictures follow each screen's SAUCE record as the door's console does:
// iCE colours draw bright backgrounds instead of blinking.
#include "admin/gallery.h"

#include <gtest/gtest.h>

#include <string>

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
  ASSERT_EQ(write_gallery("site"), 10);
  EXPECT_NE(dir.read("site/screen-1.png"), dir.read("site/screen-2.png")) << "the iCE record changed nothing";
  EXPECT_EQ(dir.read("site/screen-2.png"), dir.read("site/screen-3.png")) << "a blinking record is the default";
  EXPECT_EQ(dir.read("site/screen-1.png").substr(1, 3), "PNG");
}

}  // namespace
}  // namespace bx::admin
