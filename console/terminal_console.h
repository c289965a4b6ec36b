// The sysop's console on a Linux terminal: the 25x80 model painted through ncursesw
// (CP437 glyphs as Unicode, the PC's 16 colours), and the keyboard read as raw bytes and
// decoded into PC keys. Without a terminal it runs headless: the model works, nothing is
// painted and no keys arrive.
//
// The terminal is taken at the first present() or read_key(), not at construction: a
// door whose caller turns out to hold stdin/stdout (go_headless() from the serial line)
// then never sends the caller a byte of the sysop's screen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/console_model.h"

namespace bx {

enum class ConsoleAttach {
  kAuto,      // take the terminal when both the input and the output are terminals
  kHeadless,  // never touch a terminal (no sysop, or the caller holds stdin/stdout)
};

struct TerminalOptions {
  ConsoleAttach attach = ConsoleAttach::kAuto;
  int in_fd = 0;             // the sysop's keyboard
  int out_fd = 1;            // the sysop's screen
  std::string term;          // terminfo name; empty takes $TERM
  std::string ctype_locale;  // character set locale to select; empty takes the environment's
  int esc_wait_ms = 50;      // how long a started key sequence may wait for its next byte
  // Tried in turn when the terminal type is missing, unknown to terminfo or cannot be
  // opened: descriptions nearly every terminal of today understands.
  std::vector<std::string> fallback_terms = {"xterm-256color", "vt100"};
};

class TerminalConsole : public ConsoleModel {
 public:
  // The door's own terminal on stdin/stdout.
  explicit TerminalConsole(ConsoleAttach attach = ConsoleAttach::kAuto);
  // Headless when told so or when the descriptors are no terminals; also, once tried,
  // when neither the terminal type nor any fallback can be opened.
  explicit TerminalConsole(const TerminalOptions& options);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Called once, with the reasons, when the terminal was there but no terminal type
  // could be opened on it, so that the sysop learns why the console stays blank.
  void on_headless(std::function<void(const std::string& why)> report) { report_ = std::move(report); }
  // Called, when the terminal is taken, once for each thing the console cannot show on
  // it (a type that cannot move the cursor, a size under 80x25, a character set other
  // than UTF-8); the console still runs on it.
  void on_warning(std::function<void(const std::string& what)> warn) { warn_ = std::move(warn); }

  // Holds the terminal now.
  bool attached() const { return term_ != nullptr; }
  // Will never paint a terminal (told so, none there, unknown type, let go of).
  bool headless() const { return !attached() && !may_attach_; }

  bool has_sysop() override;

  // Reads what the keyboard sent (never waiting), then the next key from the model.
  std::optional<Key> read_key() override;
  // Readable when keyboard bytes came or a started key sequence has waited long enough
  // to be resolved (a lone Esc); -1 while not attached or after the terminal hung up.
  int input_fd() const override;
  // A screen file nobody will ever see is not drawn: a headless console keeps its model
  // as the art left it only while a terminal may still be taken.
  void draw_ansi(std::string_view bytes, bool ice_colours) override;
  using ConsoleModel::draw_ansi;
  // Paints the model when it changed since the last paint (or the terminal was resized)
  // and places the cursor.
  void present() override;
  // Gives the terminal back in its normal mode for a shell. Leaving an alternate screen,
  // it writes the model's rows above the cursor on the normal one, so the shell starts
  // below them as it did on the PC. resume() takes the terminal again with a full
  // repaint. A second call of either does nothing.
  void suspend() override;
  void resume() override;

  // Hands the terminal back for good; the console is headless afterwards. Leaving an
  // alternate screen, the model's rows above the cursor are written on the normal one,
  // so the door's last words (a closing line, an error) stay in view as on the PC. The
  // destructor does this too.
  void close();
  // The terminal belongs to the caller: let go of it without a word, never to take it
  // again.
  void go_headless();

 private:
  struct Terminal;
  void attach();
  void read_terminal();
  void paint();
  void hand_back(bool show_last_rows);
  void show_rows_above_cursor();
  // Puts xterm's Alt key modes back as the sysop had them (when the door switched them).
  void leave_meta_escape();

  TerminalOptions options_;
  std::function<void(const std::string&)> report_;
  std::function<void(const std::string&)> warn_;
  bool may_attach_ = false;
  std::unique_ptr<Terminal> term_;
};

}  // namespace bx
