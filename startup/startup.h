// Start-up: from the process's command line to the hand-over to the booth.
#pragma once

#include <string>

namespace bx {

class FileSystem;
struct Session;

// The command tail as the door takes it: the arguments joined by blanks.
std::string command_tail(int argc, const char* const* argv);

// Runs every start-up step: console, command line, configuration, drop file and serial
// line for a remote call, sysop keys, session end time. Failures throw DoorError.
void run_startup(Session& s, const std::string& raw_command_line);

// One configuration file: the BBS name (line 1), the drop-file path (line 4), the port
// speed setting (line 5) and the highest screen number (line 6). Throws DoorError: 75 or
// 14 for a file that is not small and ordinary, 53 missing, 62 for fewer than six lines.
struct Configuration {
  std::string bbs_name, drop_path, port_speed;
  double highest = 0;
};
Configuration read_config_file(FileSystem& fs, const std::string& path);

// Reads plx.cfg and, unless the command line is "LOCAL", the named configuration file.
void read_configuration(Session& s, const std::string& config_path);

// Defines and arms the sysop keys (F7 only in a remote session) and F8's soft string.
void arm_sysop_keys(Session& s);

// The fixed texts of the output and the line editor: the form feed that clears the
// caller's screen and the erase of one character on the console and on the line.
void set_fixed_texts(Session& s);

}  // namespace bx
