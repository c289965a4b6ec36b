// What a sysop installs: `cmake --install` of this build into a scratch prefix (both
// programs and nothing of the tests, the manual pages with the project's version, the
// demo board, the documents, systemd units that systemd-analyze accepts), the Debian
// package CPack makes of it (its exact file list, its dependencies, lintian), and a
// configure that needs no GoogleTest when the tests are off, or names the package to
// install when a library is missing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace bx::e2e {
namespace {

constexpr Ms kInstall{600000};

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A shell command's stdout and stderr together.
RunResult sh(const std::string& command, Ms timeout = kInstall) {
  return run_program({"sh", "-c", command + " 2>&1"}, timeout);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  return lines;
}

// The value of the first line "Key=value" of a unit file.
std::string unit_setting(const std::string& unit, const std::string& key) {
  for (const std::string& line : lines_of(unit))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

const std::set<std::string> kUnits = {"ballotrix.socket", "ballotrix@.service", "ballotrix-utf8.socket",
                                      "ballotrix-utf8@.service"};

void expect_installed(const std::string& prefix, const std::string& share) {
  EXPECT_EQ(names_in(prefix + "/bin"), (std::set<std::string>{"ballotrix", "ballotrix-admin"}));
  for (const char* program : {"ballotrix", "ballotrix-admin"}) {
    struct stat st {};
    ASSERT_EQ(::stat((prefix + "/bin/" + program).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
  }
  EXPECT_EQ(names_in(share + "/man/man1"), (std::set<std::string>{"ballotrix.1.gz", "ballotrix-admin.1.gz"}));
  EXPECT_EQ(names_in(share + "/ballotrix/demo"), names_in(BALLOTRIX_DEMO_DIR));
  EXPECT_EQ(names_in(share + "/doc/ballotrix"),
            (std::set<std::string>{"README.md", "docs", "copyright", "changelog.gz"}));
  // Where the README's links and the door's --help look for it.
  EXPECT_EQ(read(share + "/doc/ballotrix/docs/boards.md"), read(BALLOTRIX_SOURCE_DIR "/docs/boards.md"));
  EXPECT_EQ(read(share + "/doc/ballotrix/README.md"), read(BALLOTRIX_SOURCE_DIR "/README.md"));
  EXPECT_EQ(names_in(prefix + "/lib/systemd/system"), kUnits);
}

TEST(AdminInstall, CmakeInstallPutsTheProgramsPagesDemoDocumentsAndUnitsInPlace) {
  Board scratch;
  const std::string prefix = scratch.beside("prefix");
  const RunResult r = run_program({BALLOTRIX_CMAKE, "--install", BALLOTRIX_BUILD_DIR, "--prefix", prefix}, kInstall);
  ASSERT_EQ(r.status, 0) << r.out;
  expect_installed(prefix, prefix + "/share");

  // The version of the project, the one --version prints, heads both pages, and the
  // door's page sends the sysop to the documents where they now are.
  const RunResult version = run_program({prefix + "/bin/ballotrix", "--version"}, kInstall);
  EXPECT_EQ(version.out, "Ballotrix " BALLOTRIX_VERSION "\n");
  const std::string page = sh("zcat " + quoted(prefix + "/share/man/man1/ballotrix.1.gz")).out;
  EXPECT_TRUE(page.starts_with(".TH BALLOTRIX 1 \"2026\" \"Ballotrix " BALLOTRIX_VERSION "\" ")) << page.substr(0, 80);
  EXPECT_NE(page.find(".IR " + prefix + "/share/doc/ballotrix/docs/boards.md ,"), std::string::npos);
  const std::string admin_page = sh("zcat " + quoted(prefix + "/share/man/man1/ballotrix-admin.1.gz")).out;
  EXPECT_TRUE(admin_page.starts_with(".TH BALLOTRIX-ADMIN 1 \"2026\" \"Ballotrix " BALLOTRIX_VERSION "\" "));
  EXPECT_NE(admin_page.find("init"), std::string::npos);

  // The units start the programs where this install put them, and systemd finds nothing
  // to say about them (their manual pages included).
  const std::string units = prefix + "/lib/systemd/system/";
  for (const char* service : {"ballotrix@.service", "ballotrix-utf8@.service"}) {
    const std::string unit = read(units + service);
    EXPECT_TRUE(unit_setting(unit, "ExecStart").starts_with(prefix + "/bin/ballotrix telnet")) << unit;
    EXPECT_TRUE(unit_setting(unit, "ExecStartPre").starts_with(prefix + "/bin/ballotrix-admin init ")) << unit;
  }
  EXPECT_EQ(unit_setting(read(units + "ballotrix.socket"), "Accept"), "yes");
  const RunResult verified =
      sh("cd " + quoted(units) + " && MANPATH=" + quoted(prefix + "/share/man") +
         " systemd-analyze verify ./ballotrix.socket ./ballotrix@.service ./ballotrix-utf8.socket "
         "./ballotrix-utf8@.service");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(verified.out, "");

  const RunResult results =
      run_program({prefix + "/bin/ballotrix-admin", "results", prefix + "/share/ballotrix/demo", "--json"}, kInstall);
  EXPECT_EQ(results.status, 0);
  EXPECT_NE(results.out.find("\"total\":30,\"voters\":0}"), std::string::npos) << results.out;
}

// The package CPack makes of this build: every file in its place under /usr and nothing
// else, dependencies found from the programs' shared libraries (never the tests'), and
// lintian without an error or a warning.
// The package's checks, on one package made once: two CPack runs at the same time in
// one build tree would race in its pre-install build step.
void expect_exact_package(const std::string& out);
void expect_removal_leaves_only_the_boards(const Board& scratch, const std::string& deb);

TEST(AdminInstall, TheDebianPackageHoldsTheInstallPassesLintianAndLeavesOnlyTheBoardsWhenRemoved) {
  Board scratch;
  const std::string out = scratch.beside("package");
  const RunResult made = sh("cpack -G DEB --config " + quoted(BALLOTRIX_BUILD_DIR "/CPackConfig.cmake") + " -B " +
                            quoted(out));
  ASSERT_EQ(made.status, 0) << made.out;
  {
    SCOPED_TRACE("the package");
    expect_exact_package(out);
  }
  const std::string deb = lines_of(sh("ls " + quoted(out) + "/ballotrix_*.deb").out).at(0);
  SCOPED_TRACE("removed");
  expect_removal_leaves_only_the_boards(scratch, deb);
}

void expect_exact_package(const std::string& out) {
  const std::string arch = lines_of(sh("dpkg --print-architecture").out).at(0);
  const std::string deb = out + "/ballotrix_" BALLOTRIX_VERSION "_" + arch + ".deb";
  ASSERT_EQ(names_in(out).count("ballotrix_" BALLOTRIX_VERSION "_" + arch + ".deb"), 1u);

  std::set<std::string> want = {"./usr/bin/ballotrix", "./usr/bin/ballotrix-admin",
                                "./usr/share/man/man1/ballotrix.1.gz", "./usr/share/man/man1/ballotrix-admin.1.gz",
                                "./usr/share/doc/ballotrix/README.md", "./usr/share/doc/ballotrix/docs/boards.md",
                                "./usr/share/doc/ballotrix/copyright", "./usr/share/doc/ballotrix/changelog.gz"};
  for (const std::string& unit : kUnits) want.insert("./usr/lib/systemd/system/" + unit);
  for (const std::string& file : names_in(BALLOTRIX_DEMO_DIR)) want.insert("./usr/share/ballotrix/demo/" + file);
  std::set<std::string> files;
  for (const std::string& line : lines_of(sh("dpkg-deb --fsys-tarfile " + quoted(deb) + " | tar -t").out))
    if (!line.ends_with("/")) files.insert(line);
  EXPECT_EQ(files, want);

  const std::string depends = sh("dpkg-deb -f " + quoted(deb) + " Depends").out;
  // curses and the C/C++ runtime, nothing else: the gallery's image library is only
  // suggested, since `gallery` alone loads it.
  std::set<std::string> depended;
  std::stringstream items(depends);
  for (std::string item; std::getline(items, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    item = item.substr(0, item.find_first_of(" \n"));
    // A sanitizer build's own runtime.
    if (item != "libasan8" && item != "libubsan1") depended.insert(item);
  }
  EXPECT_EQ(depended, (std::set<std::string>{"libc6", "libgcc-s1", "libncursesw6", "libstdc++6", "libtinfo6"}))
      << depends;
  EXPECT_EQ(sh("dpkg-deb -f " + quoted(deb) + " Suggests").out, "libansilove1\n");
  EXPECT_EQ(sh("dpkg-deb -f " + quoted(deb) + " Version").out, BALLOTRIX_VERSION "\n");

  const RunResult lint = sh("lintian " + quoted(deb));
  EXPECT_EQ(lint.status, 0) << lint.out;
  for (const std::string& line : lines_of(lint.out))
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

// Every entry under root but dpkg's own database, as paths from root.
std::set<std::string> tree(const std::string& root, const std::string& below = "") {
  std::set<std::string> out;
  for (const std::string& name : names_in(root + below)) {
    const std::string path = below + "/" + name;
    if (path == "/var/lib/dpkg") continue;
    out.insert(path);
    struct stat st {};
    if (::lstat((root + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.merge(tree(root, path));
  }
  return out;
}

// dpkg installs the package into a scratch root (its maintainer scripts run outside it,
// told the root by DPKG_ROOT); the sysop enables the sockets, the service makes its board
// and the sysop makes one of their own. Removing the package leaves the boards; purging
// it leaves the sysop's board alone. Nothing else stays: no enable link to a unit that
// is gone, no folder of the package's.
void expect_removal_leaves_only_the_boards(const Board& scratch, const std::string& deb) {
  for (const char* how : {"--remove", "--purge"}) {
    SCOPED_TRACE(how);
    const std::string root = scratch.beside(std::string("root") + how);
    const std::string dpkg = "dpkg --root=" + quoted(root) + " --force-script-chrootless --force-depends ";
    ASSERT_EQ(sh("mkdir -p " + quoted(root) + "/var/lib/dpkg/info " + quoted(root) + "/var/lib/dpkg/updates && : > " +
                 quoted(root) + "/var/lib/dpkg/status").status, 0);
    const RunResult installed = sh(dpkg + "-i " + quoted(deb));
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_TRUE(tree(root).count("/usr/lib/systemd/system/ballotrix.socket"));

    const std::string sysop_board = "/srv/bbs/doors/ballotrix", service_board = "/var/lib/private/ballotrix";
    const RunResult made = sh("cd " + quoted(root) + " && mkdir -p etc/systemd/system/sockets.target.wants " +
                              "srv/bbs/doors var/lib/private && " +
                              "ln -s /usr/lib/systemd/system/ballotrix.socket etc/systemd/system/sockets.target.wants/ && " +
                              "ln -s /usr/lib/systemd/system/ballotrix-utf8.socket etc/systemd/system/sockets.target.wants/ && " +
                              "ln -s private/ballotrix var/lib/ballotrix && " + BALLOTRIX_ADMIN_BINARY + " init ." +
                              service_board + " --telnet && " + BALLOTRIX_ADMIN_BINARY + " init ." + sysop_board);
    ASSERT_EQ(made.status, 0) << made.out;
    const std::set<std::string> before = tree(root);

    const RunResult removed = sh(dpkg + how + " ballotrix");
    ASSERT_EQ(removed.status, 0) << removed.out;
    std::set<std::string> want;
    for (const std::string& path : before) {
      // The folder of the enable links goes with them, as nothing else is in it.
      const bool package = path.starts_with("/usr") || path.starts_with("/etc/systemd/system/sockets.target.wants");
      const bool service = path.starts_with("/var/lib/ballotrix") || path.starts_with(service_board);
      if (!package && (!service || std::string(how) == "--remove")) want.insert(path);
    }
    EXPECT_EQ(tree(root), want);
    EXPECT_TRUE(want.count(sysop_board + "/plx.cfg"));
  }
}

// A configure with the tests off needs no GoogleTest; with them on, and for a library
// the door itself needs, the one line that stops it names the Debian package.
TEST(AdminInstall, ConfigureNeedsGoogleTestOnlyForTheTestsAndNamesEachMissingPackage) {
  struct Case {
    const char* what;
    std::string options;
    int status;
    std::string line;  // a line of the output
  } cases[] = {
      {"tests off, no GoogleTest", "-DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", 0,
       "-- Generating done"},
      {"tests on, no GoogleTest", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", 1,
       "ballotrix: GoogleTest not found: apt-get install libgtest-dev libgmock-dev (or configure with "
       "-DBUILD_TESTING=OFF to build without the tests)"},
      {"no ncursesw", "-DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Curses=ON", 1,
       "ballotrix: ncursesw (curses with wide characters) not found: apt-get install libncurses-dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board scratch;
    const RunResult r = sh(std::string(BALLOTRIX_CMAKE) + " -S " + quoted(BALLOTRIX_SOURCE_DIR) + " -B " +
                           quoted(scratch.beside("build")) + " " + c.options);
    EXPECT_EQ(r.status, c.status) << r.out;
    const auto lines = lines_of(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
  }
}

// The door as a sysop builds it without the tests: the build makes the two programs and
// nothing of the tests, and its install is the one above.
TEST(AdminInstall, ABuildWithoutTheTestsInstallsTheSameFiles) {
  Board scratch;
  const std::string build = scratch.beside("build"), prefix = scratch.beside("prefix");
  const RunResult r = sh(std::string(BALLOTRIX_CMAKE) + " -S " + quoted(BALLOTRIX_SOURCE_DIR) + " -B " +
                         quoted(build) + " -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null && " +
                         BALLOTRIX_CMAKE + " --build " + quoted(build) + " -j4 >/dev/null && " + BALLOTRIX_CMAKE +
                         " --install " + quoted(build) + " --prefix " + quoted(prefix) + " >/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(names_in(build).count("unit_tests"), 0u);
  EXPECT_FALSE(read(build + "/CMakeCache.txt").find("GTest_DIR:PATH=/") != std::string::npos);
  expect_installed(prefix, prefix + "/share");
  EXPECT_EQ(run_program({prefix + "/bin/ballotrix", "--version"}, kInstall).out, "Ballotrix " BALLOTRIX_VERSION "\n");
}

}  // namespace
}  // namespace bx::e2e
