#include "booth/vote.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "terminal/errors.h"

namespace bx {
namespace {

using test::Rig;
using test::ScratchDir;

// Another node holds the vote lock: the door waits in passes (a check point and the
// carrier each time) until it is free, and gives up with 75 after a minute.
TEST(VoteLock, WaitsForAnotherNodeThenGivesUp) {
  struct Case {
    long release_at_wait;  // 0: never
    int number;
    const char* tally;
  } cases[] = {
      {3, 0, "0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},
      {0, err::kAccess, "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("plx.vot", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
    dir.write("voters.dat", "");
    // A second open file description conflicts with the door's, as another process would.
    int other = ::open(kVoteLockFile, O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    Rig rig;
    rig.make_remote();
    rig.s.user_name = "Ann";
    rig.s.log = AppendFile("plx.log");
    rig.line.record_msr_reads = true;
    long waits = 0;
    std::size_t carrier_reads = 0;
    rig.waiter.on_wait = [&](long n) {
      waits = n;
      if (n == c.release_at_wait) {
        ::close(other);
        other = -1;
      }
    };
    int number = 0;
    try {
      record_vote(rig.s, 2, "2");
    } catch (const DoorError& e) {
      number = e.number;
    }
    for (const auto& ev : rig.line.events) carrier_reads += (ev == "msr-read");
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(dir.read("plx.vot"), c.tally);
    EXPECT_EQ(dir.read("voters.dat"), number == 0 ? "Ann\r\n" : "");
    EXPECT_GE(carrier_reads, static_cast<std::size_t>(waits)) << "the carrier is watched while waiting";
    if (c.release_at_wait) {
      EXPECT_EQ(waits, c.release_at_wait);
    }
    if (other >= 0) ::close(other);
  }
}

}  // namespace
}  // namespace bx
