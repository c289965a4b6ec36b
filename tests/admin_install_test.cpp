// `cmake --install` of this build into a scratch prefix: both programs in bin/, both
// manual pages in share/man/man1/, the demo board in share/ballotrix/demo/, and the
// installed sysop's program works on the installed demo.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kInstall{120000};

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string head(const std::string& path, std::size_t n) {
  std::ifstream f(path, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(f.gcount()));
  return s;
}

TEST(AdminInstall, BothProgramsManualPagesAndTheDemoBoard) {
  Board scratch;
  const std::string prefix = scratch.beside("prefix");
  const RunResult r = run_program({BALLOTRIX_CMAKE, "--install", BALLOTRIX_BUILD_DIR, "--prefix", prefix}, kInstall);
  ASSERT_EQ(r.status, 0) << r.out;

  EXPECT_EQ(names_in(prefix + "/bin"), (std::set<std::string>{"ballotrix", "ballotrix-admin"}));
  for (const char* program : {"ballotrix", "ballotrix-admin"}) {
    struct stat st {};
    ASSERT_EQ(::stat((prefix + "/bin/" + program).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  EXPECT_EQ(names_in(prefix + "/share/man/man1"), (std::set<std::string>{"ballotrix.1", "ballotrix-admin.1"}));
  EXPECT_EQ(head(prefix + "/share/man/man1/ballotrix.1", 14), ".TH BALLOTRIX ");
  EXPECT_EQ(head(prefix + "/share/man/man1/ballotrix-admin.1", 20), ".TH BALLOTRIX-ADMIN ");
  EXPECT_EQ(names_in(prefix + "/share/ballotrix/demo"), names_in(BALLOTRIX_DEMO_DIR));

  const RunResult results =
      run_program({prefix + "/bin/ballotrix-admin", "results", prefix + "/share/ballotrix/demo", "--json"}, kInstall);
  EXPECT_EQ(results.status, 0);
  EXPECT_NE(results.out.find("\"total\":30,\"voters\":0}"), std::string::npos) << results.out;
}

}  // namespace
}  // namespace bx::e2e
