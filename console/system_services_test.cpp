#include "console/system_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/terminal_console.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

class ShellRunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bx_shell_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    const char* shell = std::getenv("SHELL");
    had_shell_ = shell != nullptr;
    if (had_shell_) old_shell_ = shell;
  }
  void TearDown() override {
    if (had_shell_) {
      setenv("SHELL", old_shell_.c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string contents(const std::string& name) const {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A stand-in for the sysop's shell that only leaves a mark.
  std::string marking_shell() const {
    std::string script = path("fake-shell");
    std::ofstream(script) << "#!/bin/sh\necho ran > " << path("shell-ran") << "\n";
    chmod(script.c_str(), 0755);
    return script;
  }

  fs::path dir_;
  bool had_shell_ = false;
  std::string old_shell_;
};

TEST_F(ShellRunnerTest, RunsTheCommandThroughShAndWaitsForIt) {
  ShellRunner shell;
  shell.run("sleep 0.05; echo one two | tr ' ' '-' > " + path("out"));
  EXPECT_EQ(contents("out"), "one-two\n");
}

TEST_F(ShellRunnerTest, EmptyCommandRunsTheSysopsShell) {
  setenv("SHELL", marking_shell().c_str(), 1);
  ShellRunner shell;
  shell.run("");
  EXPECT_EQ(contents("shell-ran"), "ran\n");
}

// The serial line must never reach a program the sysop runs, even one opened without
// close-on-exec by mistake.
TEST_F(ShellRunnerTest, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  ShellRunner shell;
  std::string fd = std::to_string(leaked);
  shell.run("if [ -e /proc/$$/fd/" + fd + " ]; then echo leaked; else echo clean; fi > " +
            path("out"));
  ::close(leaked);
  EXPECT_EQ(contents("out"), "clean\n");
}

// Ctrl+C in the shell is for the shell: the door ignores SIGINT meanwhile, the child
// gets it with its default action, and the door's own action is back afterwards.
TEST_F(ShellRunnerTest, InterruptReachesTheChildNotTheDoor) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  ShellRunner shell;
  shell.run("kill -INT $PPID; echo door-ok > " + path("door") + "; kill -INT $$; echo no > " +
            path("child"));
  EXPECT_EQ(contents("door"), "door-ok\n");
  EXPECT_FALSE(fs::exists(path("child")));
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A headless door may have the caller on stdin/stdout: nothing it runs may touch them.
TEST_F(ShellRunnerTest, HeadlessConsoleKeepsChildrenOffTheTerminal) {
  setenv("SHELL", marking_shell().c_str(), 1);
  TerminalConsole console(ConsoleAttach::kHeadless);
  ShellRunner shell(&console);
  shell.run("");
  EXPECT_FALSE(fs::exists(path("shell-ran")));
  shell.run("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > " + path("out"));
  EXPECT_EQ(contents("out"), "/dev/null\n/dev/null\n/dev/null\n");
}

}  // namespace
}  // namespace bx
