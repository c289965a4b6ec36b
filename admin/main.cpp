// ballotrix-admin: the sysop's tools for a Ballotrix board. Everything happens in
// admin/commands.cpp; main only hands over the command line.
#include <iostream>
#include <string>
#include <vector>

#include "admin/commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return bx::admin::run_admin(args, std::cout, std::cerr);
}
