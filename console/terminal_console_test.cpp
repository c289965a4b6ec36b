#include "console/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "console/terminal_restore.h"
#include "support/open_descriptors.h"

namespace bx {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits in these tests end at the event they wait for; this limit only catches a hang.
constexpr int kHangMs = 30000;

// A pty stands in for the sysop's terminal: the console gets the slave side, the test
// reads what was painted from the master side and types into it.
class TerminalConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    saved_locale_ = locale != nullptr ? locale : "C";
  }

  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
    std::setlocale(LC_CTYPE, saved_locale_.c_str());
  }

  TerminalOptions options(const char* term = "xterm-256color", const char* locale = "C.UTF-8") {
    return TerminalOptions{ConsoleAttach::kAuto, slave_, slave_, term, locale, 50};
  }

  // Everything the console wrote until `needle` shows up. The limit only catches a hang.
  std::string read_until(const std::string& needle, int limit_ms = kHangMs) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(limit_ms);
    while (output_.find(needle) == std::string::npos && SteadyClock::now() < end) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
    }
    return output_;
  }

  // Everything the console has written so far, and forget it. A pty hands bytes to the
  // master side some time after they were written, so a quiet spell proves nothing;
  // instead the test writes a marker to the terminal itself, which arrives after all of it.
  std::string take() {
    const std::string marker = "~sync" + std::to_string(++markers_) + "~";
    EXPECT_EQ(::write(slave_, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
    read_until(marker);
    const std::size_t at = output_.find(marker);
    EXPECT_NE(at, std::string::npos) << "the terminal never passed the marker on";
    std::string out = output_.substr(0, at);
    output_.clear();
    return out;
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  bool same_modes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
  }

  struct termios modes() {
    struct termios t {};
    tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
  struct termios before_ {};
  std::string saved_locale_;
  std::string output_;
  int markers_ = 0;
};

// Whether an SGR sequence (ESC [ ... m) in the output carries the parameter.
bool has_sgr(const std::string& out, const std::string& param) {
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    std::size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    std::string params = ";" + out.substr(at + 2, end - at - 2) + ";";
    if (params.find(";" + param + ";") != std::string::npos) return true;
  }
  return false;
}

TEST_F(TerminalConsoleTest, PaintsGlyphsAndPcColours) {
  struct Case {
    const char* term;
    const char* locale;
    const char* glyphs;  // what the screen receives for box corner, double line, corner
    const char* fg;      // SGR parameter of PC yellow (14)
    const char* bg;      // SGR parameter of PC blue (1)
    bool bold;           // bright foreground shown as bold
  };
  const Case cases[] = {
      {"xterm-256color", "C.UTF-8", "\u2554\u2550\u2557", "93", "44", false},
      {"xterm", "C.UTF-8", "\u2554\u2550\u2557", "33", "44", true},
      // A terminal without UTF-8 gets the line-drawing set instead.
      {"xterm-256color", "C", "lqk", "93", "44", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.locale);
    output_.clear();
    TerminalConsole console(options(c.term, c.locale));
    console.present();
    ASSERT_TRUE(console.attached());
    take();
    console.set_colour(14, 1);
    console.write("\xC9\xCD\xBB", false);
    console.present();
    std::string out = take();
    EXPECT_NE(out.find(c.glyphs), std::string::npos) << testing::PrintToString(out);
    EXPECT_TRUE(has_sgr(out, c.fg)) << testing::PrintToString(out);
    EXPECT_TRUE(has_sgr(out, c.bg)) << testing::PrintToString(out);
    EXPECT_EQ(has_sgr(out, "1"), c.bold) << testing::PrintToString(out);
    if (std::string(c.locale) == "C") {
      EXPECT_NE(out.find("\x1b(0"), std::string::npos);
      for (char ch : out) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
    }
    take();
    console.present();  // nothing changed: nothing is sent
    EXPECT_EQ(take(), "");
  }
}

// The blink bit of iCE art is a bright background: on a terminal with sixteen colours the
// bright one, with eight its dark form; it never blinks. Other art still blinks.
TEST_F(TerminalConsoleTest, PaintsIceBackgroundsBrightNotBlinking) {
  struct Case {
    const char* term;
    const char* art;
    const char* bg;  // SGR parameter of the background
    bool blink;
  };
  const Case cases[] = {
      {"xterm-256color", "\x1b[?33h\x1b[5;44mX", "104", false},
      {"xterm", "\x1b[?33h\x1b[5;44mX", "44", false},
      {"xterm-256color", "\x1b[5;44mX", "44", true},
      {"xterm", "\x1b[5;44mX", "44", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + testing::PrintToString(std::string(c.art)));
    output_.clear();
    TerminalConsole console(options(c.term));
    console.present();
    ASSERT_TRUE(console.attached());
    take();
    console.draw_ansi(c.art);
    console.present();
    std::string out = take();
    EXPECT_TRUE(has_sgr(out, c.bg)) << testing::PrintToString(out);
    EXPECT_EQ(has_sgr(out, "5"), c.blink) << testing::PrintToString(out);
  }
}

TEST_F(TerminalConsoleTest, StaysHeadlessWithoutASysopTerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Case {
    const char* name;
    TerminalOptions opts;
    bool let_go;      // the serial line found the caller on this terminal
    const char* why;  // what the sysop is told, "" for nothing
  };
  auto on = [&](ConsoleAttach a, int in, int out, const char* term,
                std::vector<std::string> fallbacks = {"xterm"}) {
    return TerminalOptions{a, in, out, term, "C.UTF-8", 50, std::move(fallbacks)};
  };
  const Case cases[] = {
      {"told to", on(ConsoleAttach::kHeadless, slave_, slave_, "xterm"), false, ""},
      {"keyboard not a terminal", on(ConsoleAttach::kAuto, pipe_fds[0], slave_, "xterm"), false, ""},
      {"screen not a terminal", on(ConsoleAttach::kAuto, slave_, pipe_fds[1], "xterm"), false, ""},
      {"neither the terminal type nor a fallback known",
       on(ConsoleAttach::kAuto, slave_, slave_, "no-such-term", {"no-such-either"}), false,
       "terminal type \"no-such-term\": not in the terminfo database, or too generic for curses; "
       "terminal type \"no-such-either\": not in the terminfo database, or too generic for curses"},
      {"caller holds the terminal", on(ConsoleAttach::kAuto, slave_, slave_, "xterm"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalConsole console(c.opts);
    std::vector<std::string> told;
    console.on_headless([&told](const std::string& why) { told.push_back(why); });
    console.write("hello", true);
    if (c.let_go) console.go_headless();
    console.present();
    EXPECT_FALSE(console.attached());
    EXPECT_TRUE(console.headless());
    EXPECT_EQ(console.input_fd(), -1);
    console.push_char('x');  // the model still works
    EXPECT_EQ(console.read_key(), (Key{"x", 0, 0}));
    // but a screen file nobody can see is not drawn at all
    const int row = console.cursor_row();
    console.draw_ansi("\x1b[2J\x1b[10;10HART");
    EXPECT_EQ(console.row_text(10).substr(9, 3), "   ");
    EXPECT_EQ(console.cursor_row(), row);
    EXPECT_EQ(console.read_key(), std::nullopt);
    EXPECT_TRUE(same_modes(modes(), before_));
    EXPECT_EQ(take(), "");
    console.present();
    EXPECT_EQ(told, *c.why != '\0' ? std::vector<std::string>{c.why} : std::vector<std::string>{})
        << "told once, and only when there was a terminal to take";
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// Whatever becomes of the terminal, the console leaves no descriptor of its own open:
// neither curses' copies of the terminal's nor the key wait's pair.
TEST_F(TerminalConsoleTest, LeavesNoDescriptorOpen) {
  struct Case {
    const char* name;
    const char* term;
    std::vector<std::string> fallbacks;
    bool let_go;  // the caller turns out to hold the terminal
  };
  const Case cases[] = {
      {"no terminal type opens", "no-such-term", {"no-such-either"}, false},
      {"taken and given back", "xterm-256color", {}, false},
      {"taken and let go of for the caller", "xterm-256color", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalOptions o = options(c.term);
    o.fallback_terms = c.fallbacks;
    const std::set<int> before = test::open_descriptors();
    {
      TerminalConsole console(o);
      console.write("descriptors", false);
      console.present();
      EXPECT_EQ(console.attached(), c.fallbacks.empty());
      EXPECT_EQ(console.input_fd() >= 0, c.fallbacks.empty());
      if (c.let_go) console.go_headless();
    }
    EXPECT_EQ(test::open_descriptors(), before);
    take();
  }
}

// A terminal type that is missing, unknown or unusable gives way to the first fallback
// terminfo knows and curses can open; the sysop is told nothing, since the console works.
TEST_F(TerminalConsoleTest, FallsBackToATerminalTypeThatWorks) {
  struct Case {
    const char* name;
    const char* term;  // nullptr: TERM unset and no type given
    std::vector<std::string> fallbacks;
    bool alternate_screen;  // xterm-256color has one, vt100 has none
  };
  const Case cases[] = {
      {"unknown type", "no-such-term", {"xterm-256color", "vt100"}, true},
      {"TERM unset", nullptr, {"xterm-256color", "vt100"}, true},
      {"first fallback unknown too", "no-such-term", {"no-such-either", "vt100"}, false},
  };
  const char* term = std::getenv("TERM");
  const std::string saved_term = term != nullptr ? term : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    if (c.term == nullptr) unsetenv("TERM");
    TerminalOptions o = options(c.term != nullptr ? c.term : "");
    o.fallback_terms = c.fallbacks;
    bool told = false;
    {
      TerminalConsole console(o);
      console.on_headless([&told](const std::string&) { told = true; });
      console.write("fallback works", false);
      console.present();
      if (term != nullptr) setenv("TERM", saved_term.c_str(), 1);
      ASSERT_TRUE(console.attached());
      std::string out = read_until("fallback works");
      EXPECT_NE(out.find("fallback works"), std::string::npos) << testing::PrintToString(out);
      EXPECT_EQ(out.find("\x1b[?1049h") != std::string::npos, c.alternate_screen)
          << testing::PrintToString(out);
    }
    EXPECT_FALSE(told);
    EXPECT_TRUE(same_modes(modes(), before_));
    take();
  }
}

TEST_F(TerminalConsoleTest, TerminalModesComeBackAfterSuspendAndClose) {
  TerminalConsole console(options());
  console.write("  Type EXIT \x01", true);
  console.present();
  ASSERT_TRUE(console.attached());
  EXPECT_EQ(modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(modes().c_iflag & ICRNL, 0u);

  console.suspend();
  console.suspend();
  EXPECT_TRUE(same_modes(modes(), before_));
  // Back on the normal screen, the shell starts below the door's last line.
  const std::string last_line = "\x1b[0;37;40m  Type EXIT \u263A\x1b[0m\r\n";
  std::string out = take();
  std::size_t left = out.find("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << testing::PrintToString(out);
  ASSERT_GE(out.size(), left + last_line.size());
  EXPECT_EQ(out.substr(out.size() - last_line.size()), last_line) << testing::PrintToString(out);

  console.write("back", false);
  console.resume();
  EXPECT_EQ(modes().c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(take().find("back"), std::string::npos);  // repainted

  // The door's last words stay in view after it ends.
  console.close();
  EXPECT_FALSE(console.attached());
  EXPECT_TRUE(same_modes(modes(), before_));
  out = take();
  ASSERT_GE(out.size(), last_line.size());
  EXPECT_EQ(out.substr(out.size() - last_line.size()), last_line) << testing::PrintToString(out);
  console.close();  // a second close does nothing
  EXPECT_EQ(take(), "");
}

// What each sysop terminal is told when the door takes it, gives it to the shell, takes it
// back and ends: xterm's Alt keys are switched to ESC d for the door's time only (never
// its eighth-bit meta mode, smm, which would stay after the door), and a terminal without
// an alternate screen shows the shell's banner and starts the shell below it.
TEST_F(TerminalConsoleTest, EachTerminalIsGivenBackAsFound) {
  struct Case {
    const char* term;
    bool meta_escape;  // xterm's Alt modes are saved, switched and put back
    bool alternate;    // the shell starts on the normal screen
  };
  const Case cases[] = {
      {"xterm", true, true},   {"xterm-256color", true, true}, {"screen", false, true},
      {"tmux-256color", false, true}, {"linux", false, false},
  };
  auto has = [](const std::string& out, const char* bytes) {
    return out.find(bytes) != std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    output_.clear();
    TerminalConsole console(options(c.term));
    console.write("first screen", true);
    console.present();
    ASSERT_TRUE(console.attached());
    std::string out = take();
    EXPECT_EQ(has(out, kMetaEscapeOn), c.meta_escape) << testing::PrintToString(out);
    EXPECT_FALSE(has(out, "\x1b[?1034h")) << testing::PrintToString(out);

    // The shell's banner, written just before the terminal is handed over.
    console.clear();
    console.write("  Type EXIT", true);
    console.suspend();
    out = take();
    EXPECT_TRUE(same_modes(modes(), before_));
    EXPECT_EQ(has(out, kMetaEscapeOff), c.meta_escape) << testing::PrintToString(out);
    EXPECT_TRUE(has(out, "Type EXIT")) << testing::PrintToString(out);
    if (c.alternate) {
      EXPECT_TRUE(has(out, "\x1b[?1049l")) << testing::PrintToString(out);
    } else {
      // Row 2, column 1: below the banner, not at the bottom where curses left it.
      const std::string below = "\x1b[2;1H";
      ASSERT_GE(out.size(), below.size());
      EXPECT_EQ(out.substr(out.size() - below.size()), below) << testing::PrintToString(out);
    }

    console.resume();
    out = take();
    EXPECT_EQ(has(out, kMetaEscapeOn), c.meta_escape) << testing::PrintToString(out);
    console.close();
    out = take();
    EXPECT_EQ(has(out, kMetaEscapeOff), c.meta_escape) << testing::PrintToString(out);
    EXPECT_TRUE(same_modes(modes(), before_));
  }
}

TEST_F(TerminalConsoleTest, KeysArriveThroughTheInputDescriptor) {
  TerminalConsole console(options());
  console.present();
  ASSERT_GE(console.input_fd(), 0);
  auto wait_input = [&](int ms) {
    struct pollfd p {console.input_fd(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  };

  type("\x1b[18~\xc3\xa9");
  ASSERT_TRUE(wait_input(kHangMs));
  EXPECT_EQ(console.read_key(), (Key{std::string{'\0', 65}, 0, 7}));
  EXPECT_EQ(console.read_key(), (Key{"\x82", 0, 0}));
  EXPECT_EQ(console.read_key(), std::nullopt);

  // A lone Esc wakes the wait loop again once its wait is over, without anyone typing.
  type("\x1b");
  ASSERT_TRUE(wait_input(kHangMs));
  EXPECT_EQ(console.read_key(), std::nullopt);
  ASSERT_TRUE(wait_input(kHangMs));
  EXPECT_EQ(console.read_key(), (Key{"\x1b", 0, 0}));
  EXPECT_FALSE(wait_input(0));

  // The terminal hangs up: the console stops offering a descriptor that would wake the
  // loop forever.
  ::close(master_);
  master_ = -1;
  EXPECT_TRUE(wait_input(kHangMs));
  console.read_key();
  EXPECT_EQ(console.input_fd(), -1);
}

// A crash, or the CPU-time limit running out, must not leave the sysop in a raw
// terminal on the alternate screen.
TEST_F(TerminalConsoleTest, FatalSignalRestoresTheTerminal) {
  for (int sig : {SIGABRT, SIGXCPU}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit no_core {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      TerminalConsole console(options());
      console.write("crash", false);
      console.present();
      if (!console.attached()) _exit(3);
      if (sig == SIGABRT) std::abort();
      raise(sig);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child is gone, so everything it wrote comes before the marker.
    const std::string out = take();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(out.find("crash"), std::string::npos);
    EXPECT_NE(out.find(kLeaveScreenBytes), std::string::npos);
    EXPECT_NE(out.find(kMetaEscapeOff), std::string::npos);
    EXPECT_TRUE(same_modes(modes(), before_));
  }
}

}  // namespace
}  // namespace bx
