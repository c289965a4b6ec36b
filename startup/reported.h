// A start-up file's reader, with the sysop told which file failed and why.
#pragma once

#include <string>

#include "ground/errors.h"
#include "supervision/fatal_error.h"

namespace bx {

struct Session;

// Runs read, a reader of the start-up file at path. The error line alone would say only
// its number: when the reader fails, the sysop is first told which file it was, what it
// is for (role) and what is wrong with it (report_file_problem).
template <typename Read>
auto reported(Session& s, const std::string& path, const std::string& role, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (DoorError& e) {
    report_file_problem(s, path, role, e.number);
    e.told = true;
    throw;
  }
}

}  // namespace bx
