// Puts the sysop's terminal back the way the door found it on every way out: a normal
// end, exit() from anywhere, a fatal signal. The console arms it before it takes the
// terminal and disarms it after handing the terminal back.
//
// This is process-wide state by nature (a signal handler can reach nothing else); it
// holds only what the handlers need and is safe to arm again for another terminal.
// SIGHUP, SIGTERM, SIGPIPE and SIGXFSZ are not touched here: the session handles those
// itself.
#pragma once

namespace bx {

// Saves the terminal settings of in_fd and, once per process, installs the atexit
// backstop and the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT and
// SIGXCPU (a signal the door was started with ignored stays ignored). out_fd is where the
// handlers write the bytes that leave the alternate screen. Does nothing when in_fd is
// no terminal.
void arm_terminal_restore(int in_fd, int out_fd);

// Whether curses holds the terminal now (between newterm/resume and endwin): then the
// backstop ends curses first and a fatal signal also leaves the alternate screen.
void set_terminal_restore_curses(bool active);

// Whether xterm's Alt keys are switched to the ESC prefix (kMetaEscapeOn was sent): then
// every way out sends kMetaEscapeOff, which puts the sysop's own settings back.
void set_terminal_restore_meta(bool active);

// The terminal was handed back normally: nothing is left to restore.
void disarm_terminal_restore();

// What a fatal signal does, for tests and last-ditch callers: writes the bytes that leave
// the alternate screen, show the cursor and reset the colours (when curses holds the
// terminal), the bytes that put xterm's Alt key modes back (when they were switched) and
// sets the saved terminal settings back. Async-signal-safe.
void restore_terminal_now();

// The bytes a fatal signal writes to the terminal.
inline constexpr char kLeaveScreenBytes[] = "\x1b[?1049l\x1b[?25h\x1b[0m";

// xterm's metaSendsEscape and altSendsEscape modes (1036, 1039): saved, then set, so
// that Alt+D arrives as ESC d and not as a character with its eighth bit set; and the
// saved values put back.
inline constexpr char kMetaEscapeOn[] = "\x1b[?1036;1039s\x1b[?1036;1039h";
inline constexpr char kMetaEscapeOff[] = "\x1b[?1036;1039r";

}  // namespace bx
