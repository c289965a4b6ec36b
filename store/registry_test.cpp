#include "store/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/text_files.h"
#include "ground/errors.h"
#include "support/door_process.h"
#include "support/error_of.h"
#include "support/fake_file_system.h"

namespace bx {
namespace {

using e2e::printable;
using test::FakeFileSystem;

// The registry's lines by the door's text-line rules, with every byte 26 left out.
bool has_line(std::string bytes, const std::string& name) {
  std::erase(bytes, '\x1a');
  for (const std::string& line : split_text_lines(bytes))
    if (line == name) return true;
  return false;
}

const std::vector<std::string> kRegistries = {
    "", "Ann", "Ann\r\n", "Ann\r", "Ann\r\r\n", "\r\n", "Ann\r\nBo\n", "Bo\n\r", "Bo\n\rX\r\n",
    "Ann\n\r\nBo\r\n", "\nAnn\r\n", "Ann\r\n\x1a", "Ann\r\n\x1a" "Bo\r\n", "An\x1an\r\n", "Ann\r\x1a\nBo",
    "AnnAnn\r\n", "An\r\nAnn\r\n", "Ann Lee\r\nAnn", "\x1a\x1a", "\r\r\r",
};

// Fed whole, byte by byte or split at any one point, the scan finds a name exactly when
// the lines of the file hold it; and a name appended after the scan's line start is
// read back as a line of its own, with every name that was there still found.
TEST(RegistryScan, AgreesWithTheTextLineRulesHoweverTheBytesArrive) {
  const std::vector<std::string>& registries = kRegistries;
  const std::vector<std::string> names = {"Ann", "Bo", "An", "", "Ann\n", "Bo\n\r", "X", "Ann Lee", "AnnAnn"};
  for (const std::string& reg : registries) {
    for (const std::string& name : names) {
      const bool want = has_line(reg, name);
      std::vector<std::vector<std::size_t>> splits = {{}, {}};
      for (std::size_t i = 1; i < reg.size(); ++i) splits[1].push_back(i);
      for (std::size_t i = 1; i < reg.size(); ++i) splits.push_back({i});
      for (const auto& cuts : splits) {
        RegistryScan scan(name);
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
          scan.feed(std::string_view(reg).substr(from, cut - from));
          from = cut;
        }
        scan.feed(std::string_view(reg).substr(from));
        EXPECT_EQ(scan.found(), want) << printable(reg) << " / " << printable(name) << " in " << cuts.size() + 1
                                      << " pieces";
        const std::string after = reg + std::string(scan.line_start()) + "Zed\r\n";
        EXPECT_TRUE(has_line(after, "Zed")) << printable(reg);
        for (const std::string& other : names)
          EXPECT_TRUE(!has_line(reg, other) || has_line(after, other)) << printable(reg) << " / " << other;
      }
    }
  }
}

// A door's look and registration, as another node makes them under the vote lock.
void door_registers(FakeFileSystem& fs, const std::string& name) {
  RegistryCheck check = check_registry(fs, name);
  update_registry_check(fs, check);
  if (!check.found()) register_name(fs, check);
}

// A second look reads only what doors appended since the first; the whole file again
// when anything else wrote it (cut short, edited or emptied in place and then regrown
// past the size read, appended to by hand, replaced), which the note in plx.lck tells.
TEST(RegistryCheck, SecondLookReadsOnlyWhatDoorsAppendedSince) {
  const std::string names = "Ann\r\nBo\r\nCy\r\n";
  auto regrown = [](std::string kept) {
    return [kept](FakeFileSystem& fs) {
      fs.files[kRegistryFile] = kept;
      for (const char* name : {"Zed", "Al", "Bea", "Cat"}) door_registers(fs, name);
    };
  };
  struct Case {
    const char* what;
    std::function<void(FakeFileSystem&)> meanwhile;
    bool found;
    std::uint64_t read_again;
  } cases[] = {
      {"nothing new", [](FakeFileSystem&) {}, false, 0},
      {"another node's vote", [](FakeFileSystem& fs) { door_registers(fs, "Zed"); }, true, 5},
      {"someone else's vote", [](FakeFileSystem& fs) { door_registers(fs, "Al"); }, false, 4},
      {"appended by hand", [](FakeFileSystem& fs) { fs.files[kRegistryFile] += "Al\r\n"; }, false, 22},
      {"cut short by the sysop", [](FakeFileSystem& fs) { fs.files[kRegistryFile] = "Zed\r\n"; }, true, 5},
      {"emptied in place, then regrown", regrown(""), true, 19},
      {"edited in place keeping a name, then regrown", regrown("Ann\r\n"), true, 24},
      {"replaced, longer", [&](FakeFileSystem& fs) { fs.rewrite(kRegistryFile, "Zed\r\n" + names + "Eve\r\n"); }, true, 23},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs;
    fs.files[kRegistryFile] = names;
    fs.files[kVoteLockFile] = "";
    door_registers(fs, "Dee");  // a door's vote leaves the note
    RegistryCheck check = check_registry(fs, "Zed");
    EXPECT_FALSE(check.found());
    c.meanwhile(fs);
    fs.bytes_read.clear();
    update_registry_check(fs, check);
    EXPECT_EQ(check.found(), c.found) << c.what;
    EXPECT_EQ(fs.bytes_read[kRegistryFile], c.read_again) << c.what;
    if (!check.found()) {
      register_name(fs, check);
      fs.bytes_read.clear();
      update_registry_check(fs, check);
      EXPECT_TRUE(check.found()) << c.what;
      EXPECT_EQ(fs.bytes_read[kRegistryFile], 0u) << c.what << ": its own append is known";
      EXPECT_TRUE(fs.files[kRegistryFile].ends_with("\r\nZed\r\n")) << c.what;
    }
  }
}

// A note that is not whole (cut short by a full disk, or not a note at all) is no note.
TEST(RegistryCheck, ANoteThatIsNotWholeIsNone) {
  const RegistryNote note{7, FileStamp{2049, 131, 4096, 1767225600123456789}};
  const std::string bytes = registry_note_content(note);
  ASSERT_TRUE(parse_registry_note(bytes).has_value());
  EXPECT_EQ(parse_registry_note(bytes)->generation, 7u);
  EXPECT_EQ(parse_registry_note(bytes)->registry, note.registry);
  std::string other_generation = bytes;
  other_generation[9] = '8';
  for (const std::string& spoilt : {std::string(), bytes.substr(0, bytes.size() - 1), bytes.substr(0, 20) + "\r\n",
                                    other_generation, std::string("vote\r\n")})
    EXPECT_FALSE(parse_registry_note(spoilt).has_value()) << printable(spoilt);
}

// Two resets between a caller's first look and the commit give voters.dat back the inode
// it had then (the fake, like ext4, hands a let-go inode out again), with more bytes than
// were read: the name registered meanwhile on another node must still be found.
TEST(RegistryCheck, ARegistryReplacedMeanwhileIsReadWholeEvenOnItsOldInode) {
  {
    FakeFileSystem fs;
    fs.files[kRegistryFile] = "Ann\r\n";
    const std::uint64_t inode = fs.stat(kRegistryFile)->inode;
    fs.rewrite(kRegistryFile, "");
    fs.rewrite(kRegistryFile, "");
    ASSERT_EQ(fs.stat(kRegistryFile)->inode, inode) << "the fake gives a let-go inode back, as ext4 does";
  }
  FakeFileSystem fs;
  fs.files[kRegistryFile] = "Ann\r\n";
  RegistryCheck check = check_registry(fs, "Cy");
  ASSERT_FALSE(check.found());
  fs.rewrite(kRegistryFile, "");  // two resets
  fs.rewrite(kRegistryFile, "");
  fs.append(kRegistryFile, "Cy\r\nDee\r\n");  // Cy votes on another node, then Dee
  update_registry_check(fs, check);
  EXPECT_TRUE(check.found());
}

// The lines the sysop's program counts and lists are the door's: fed whole or split at
// any one point, the stream gives the text lines of the file with every byte 26 left
// out; only the first bytes of a line are kept, and its length is whole.
TEST(RegistryLines, AgreeWithTheTextLineRulesHoweverTheBytesArrive) {
  for (const std::string& reg : kRegistries) {
    std::string clean = reg;
    std::erase(clean, '\x1a');
    const std::vector<std::string> want = split_text_lines(clean);
    for (std::size_t cut = 0; cut <= reg.size(); ++cut) {
      for (const std::size_t keep : {std::size_t{2}, std::size_t{100}}) {
        std::vector<std::string> heads;
        std::vector<std::uint64_t> lengths;
        RegistryLines lines(keep, [&](const RegistryLine& l) {
          heads.emplace_back(l.head);
          lengths.push_back(l.length);
        });
        lines.feed(std::string_view(reg).substr(0, cut));
        lines.feed(std::string_view(reg).substr(cut));
        lines.finish();
        ASSERT_EQ(heads.size(), want.size()) << printable(reg) << " cut at " << cut;
        for (std::size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ(heads[i], want[i].substr(0, keep)) << printable(reg) << " cut at " << cut;
          EXPECT_EQ(lengths[i], want[i].size()) << printable(reg) << " cut at " << cut;
        }
      }
    }
    FakeFileSystem fs;
    fs.files[kRegistryFile] = reg;
    EXPECT_EQ(count_registered(fs), want.size()) << printable(reg);
  }
  FakeFileSystem fs;
  EXPECT_THROW(count_registered(fs), DoorError);
  fs.fifos.insert(kRegistryFile);
  EXPECT_EQ(test::error_of([&] { count_registered(fs); }), 75) << "a FIFO";
}

}  // namespace
}  // namespace bx
