// The harness's ground: where the build put the door, programs run to their end, readable
// bytes for failure messages, and what /proc tells of a process. No GoogleTest here: the
// benchmarks use the same harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx::e2e {

using Ms = std::chrono::milliseconds;

// Where the build put the door and the demo board.
std::string door_binary();
std::string demo_dir();

// Runs a program to its end (killed at the deadline); its stdout and exit status.
struct RunResult {
  int status = -1;  // exit status, 128 + signal when killed, -1 on a time-out
  std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, Ms timeout);

// The bytes of ESC + text, for readable expected sequences.
inline std::string esc(std::string_view text) { return "\x1b" + std::string(text); }

// Bytes as a readable C-style literal, for failure messages.
std::string printable(std::string_view bytes);

// Numbers from /proc/<pid>: CPU time used (user + system, seconds) and peak memory.
double cpu_seconds(pid_t pid);          // utime + stime, in clock ticks' resolution
double cpu_seconds_precise(pid_t pid);  // the scheduler's run time of every thread, in ns
long peak_memory_kib(pid_t pid);        // VmHWM, -1 when unknown

}  // namespace bx::e2e
