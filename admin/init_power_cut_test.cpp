// The power cut at every instant of init (see store/power_cut_test.cpp for votes): on
// every disk the cut can leave, the folder is no board or a whole one, and the next
// init, as the telnet service runs it before each door, leaves a whole board; an init
// that returned is a whole board on every such disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "admin/init.h"
#include "support/fake_file_system.h"

namespace bx::admin {
namespace {

using test::Crash;
using test::CrashState;
using test::booted;
using test::FakeFileSystem;

// What keeps the folder from being a whole board ("" when it is one).
std::string not_whole(const FakeFileSystem& fs, const NewBoard& board) {
  if (fs.files.count("plx.ini")) return "plx.ini is left over";
  for (const auto& [name, bytes] : new_board_files(board)) {
    const auto it = fs.files.find(name);
    if (it == fs.files.end()) return name + " is missing";
    if (it->second != bytes) return name + " is not as init writes it";
  }
  for (const auto& [name, bytes] : fs.files)
    if (name.find(".new.") != std::string::npos) return name + " is left over";
  return "";
}

struct Found {
  long cuts = 0, states = 0, faults = 0;
  std::string first;
};

Found explore_init(const std::string& left_out) {
  const NewBoard board{"Power Board", true};
  long cuts = 0, states = 0, faults = 0;
  std::string first;
  const auto fault = [&](const std::string& what) {
    if (faults++ == 0) first = what;
  };
  for (long cut = 0;; ++cut) {
    FakeFileSystem fs;
    fs.track_power();
    fs.cut_after = cut;
    if (!left_out.empty()) fs.skip_flush = [left_out](const std::string& what) { return what == left_out; };
    bool done = false;
    try {
      done = make_board_files(fs, "board", board, false, {}) == Made::kBoard;
    } catch (const Crash&) {
    }
    ++cuts;
    for (const CrashState& s : fs.power->crash_states(64, 16, static_cast<unsigned>(cut))) {
      ++states;
      FakeFileSystem next = booted(s);
      const std::string at = "cut after event " + std::to_string(cut) + " (" + s.how + "): ";
      const std::string before = not_whole(next, board);
      // plx.cfg, written last, makes a folder a board: it must never stand in a half one.
      if (next.files.count("plx.cfg") && !next.files.count("plx.ini") && !before.empty())
        fault(at + "plx.cfg stands in a half board: " + before);
      if (done && !before.empty()) fault(at + "an init that returned is taken back: " + before);
      try {
        make_board_files(next, "board", board, true, {});
      } catch (const std::exception& e) {
        fault(at + "the next init fails: " + e.what());
        continue;
      }
      const std::string after = not_whole(next, board);
      if (!after.empty()) fault(at + "the next init leaves no whole board: " + after);
    }
    if (done) break;
  }
  return {cuts, states, faults, first};
}

TEST(InitPowerCut, EveryInstantOfAnInitLeavesNoBoardOrAWholeOne) {
  const Found f = explore_init("");
  EXPECT_EQ(f.faults, 0) << f.first;
  EXPECT_GT(f.cuts, 50);
  std::printf("init: %ld cuts, %ld crash states, %ld faults\n", f.cuts, f.states, f.faults);
  // And they find what an init that leaves out a flush loses.
  for (const std::string left_out : {"plx.cfg", "the folder of plx.cfg", "the board's folder"}) {
    const Found weak = explore_init(left_out);
    EXPECT_GT(weak.faults, 0) << "without the flush of " << left_out;
    std::printf("init without the flush of %s: %ld cuts, %ld crash states, %ld faults; first: %s\n",
                left_out.c_str(), weak.cuts, weak.states, weak.faults, weak.first.c_str());
  }
}

}  // namespace
}  // namespace bx::admin
