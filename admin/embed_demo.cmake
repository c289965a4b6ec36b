# Writes OUT, a C++ file holding the files of the folder DIR (the demo board) as byte
# strings, so that `ballotrix-admin init` makes a board wherever the program was put.
file(GLOB files RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(body "")
foreach(name ${files})
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Every byte as \xNN: the next escape ends each one, so no digit after it is taken in.
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "    {\"${name}\", {\"${escaped}\", ${size}}},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by admin/embed_demo.cmake from demo/; do not edit.
#include \"admin/demo_board.h\"

namespace bx::admin {

std::span<const BoardFile> demo_board_files() {
  static constexpr BoardFile kFiles[] = {
${body}  };
  return kFiles;
}

}  // namespace bx::admin
")
file(RENAME "${OUT}.tmp" "${OUT}")
