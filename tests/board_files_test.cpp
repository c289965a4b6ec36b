// The door's and the sysop's readers and writers reach the board only through the
// file-system seam, so what a sysop's folder may hold (a FIFO or device in a file's
// place, a link planted at any instant) is met the same way everywhere: tried here on
// the in-memory fake, and on the real disk by the end-to-end tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/gallery.h"
#include "booth/catalogue.h"
#include "booth/opening.h"
#include "booth/screen_display.h"
#include "files/text_files.h"
#include "ground/errors.h"
#include "startup/device_file.h"
#include "startup/drop_file.h"
#include "startup/startup.h"
#include "store/registry.h"
#include "support/error_of.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"

namespace bx {
namespace {

using test::FakeFileSystem;

const char* kConfig = "Test Board\r\nSysop\r\n\r\nDOOR.SYS\r\nNO\r\n 10\r\n";

// A whole board in the fake: configuration, catalogue of ten screens, tally, registry.
void fill_board(FakeFileSystem& fs) {
  std::string lst;
  for (int k = 1; k <= kScreens; ++k) {
    const std::string name = "s" + std::to_string(k) + ".ans";
    fs.files[name] = "\x1b[2J\x1b[2;1HScreen " + std::to_string(k) + "\r\n";
    lst += name + "\r\n";
  }
  for (int k = 1; k <= kScreens; ++k) lst += "Screen " + std::to_string(k) + "\r\n";
  fs.files["plx1.dat"] = fs.files["plx3.dat"] = "\x1b[2J\x1b[2;1HWelcome\r\n";
  fs.files["plx.cfg"] = kConfig;
  fs.files["node.cfg"] = kConfig;
  fs.files["DOOR.SYS"] = test::drop_file({{1, "COM0:"}, {10, "Ann"}, {19, "30"}, {39, "Y"}}, 52);
  fs.files[kCatalogueFile] = lst;
  fs.files[kTallyFile] = join_crlf(std::vector<std::string>(kScreens, "3"));
  fs.files[kRegistryFile] = "Ann\r\nBob\r\n";
}

using test::error_of;

// Every reader of a board file, the door's and the sysop's, refuses a FIFO (or device)
// in the file's place with 75 rather than opening it.
TEST(BoardFiles, EveryReaderRefusesAFifo) {
  struct Case {
    std::string file;
    std::function<void(FakeFileSystem&)> read;
  } cases[] = {
      {"plx.cfg", [](FakeFileSystem& fs) { read_config_file(fs, "plx.cfg"); }},
      {"node.cfg",
       [](FakeFileSystem& fs) {
         test::Rig rig;
         rig.s.files = &fs;
         rig.s.learn_call().command_line = "NODE.CFG";
         read_configuration(rig.s, "node.cfg");
       }},
      {"DOOR.SYS",
       [](FakeFileSystem& fs) {
         test::Rig rig;
         rig.s.files = &fs;
         rig.s.learn_call().drop_path = "DOOR.SYS";
         interpret_drop_file(rig.s);
       }},
      {kCatalogueFile, [](FakeFileSystem& fs) { load_catalogue(fs); }},
      {std::string(kTallyFile), [](FakeFileSystem& fs) { load_catalogue(fs); }},
      {"s4.ans", [](FakeFileSystem& fs) { read_screen(fs, "s4.ans"); }},
      {std::string(kRegistryFile), [](FakeFileSystem& fs) { count_registered(fs); }},
      {kDeviceFile, [](FakeFileSystem& fs) { device_lines(fs); }},
      {"plx.log",
       [](FakeFileSystem& fs) {
         test::Rig rig;
         rig.s.files = &fs;
         rig.s.learn_call().command_line = "LOCAL";
         rig.type_local("\r\r");  // past the opening's two pauses, to the activity log
         opening(rig.s);
         EXPECT_TRUE(fs.files["plx.log"].ends_with(" entered door at 14:05:09 on 12-21-1994\r\n"));
       }},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    fill_board(fs);
    EXPECT_EQ(error_of([&] { c.read(fs); }), 0) << c.file << " as a plain file";
    fs.files.erase(c.file);
    fs.fifos.insert(c.file);
    EXPECT_EQ(error_of([&] { c.read(fs); }), 75) << c.file << " as a FIFO";
  }
}

// The gallery's outputs are replaced, never written through: whichever of its steps a
// link to the registry or the tally is planted before, at every one of its names, the
// registry and the tally keep their bytes and the page ends up a file of its own.
TEST(BoardFiles, TheGalleryNeverWritesThroughALinkPlantedAtAnyStep) {
  FakeFileSystem whole;
  fill_board(whole);
  admin::write_gallery(whole, "site");
  const long steps = whole.steps;
  ASSERT_EQ(steps, 1 + 2 * (kScreens + 1)) << "the folder, then a new file and its rename for each output";
  for (long at = 1; at <= steps; ++at) {
    SCOPED_TRACE("planted before step " + std::to_string(at));
    FakeFileSystem fs;
    fill_board(fs);
    const std::string registry = fs.files[kRegistryFile], tally = fs.files[kTallyFile];
    fs.before_step = [at](FakeFileSystem& f, long step) {
      if (step != at) return;
      f.links["site/index.html"] = std::string(kRegistryFile);
      for (int k = 1; k <= kScreens; ++k)
        f.links["site/screen-" + std::to_string(k) + ".png"] = std::string(k % 2 ? kRegistryFile : kTallyFile);
    };
    EXPECT_EQ(admin::write_gallery(fs, "site"), kScreens);
    EXPECT_EQ(fs.files[kRegistryFile], registry);
    EXPECT_EQ(fs.files[kTallyFile], tally);
    EXPECT_FALSE(fs.links.count("site/index.html"));
    EXPECT_TRUE(fs.files["site/index.html"].starts_with("<!DOCTYPE html>"));
  }
}

}  // namespace
}  // namespace bx
