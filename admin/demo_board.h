// The bundled demo board, built into the sysop's program (admin/embed_demo.cmake makes
// its source from demo/ at build time).
#pragma once

#include <span>
#include <string_view>

namespace bx::admin {

struct BoardFile {
  std::string_view name;
  std::string_view bytes;
};

// Every file of demo/, sorted by name.
std::span<const BoardFile> demo_board_files();

}  // namespace bx::admin
