# Refuses an include that leaves its folder by a path: "../files/file_system.h" would find
# the other folder's header beside the source on disk, past the folders the library links,
# so a folder's library could reach a folder above it. Another folder's header is included
# by its folder's name ("files/file_system.h"), which the compiler finds only through a
# linked library. Run by the build for each folder before its library compiles:
#   cmake -DFOLDER=codec -DDIR=<source>/codec -DSTAMP=<file> -P check_includes.cmake
file(GLOB files ${DIR}/*.cpp ${DIR}/*.h)
set(bad "")
foreach(path IN LISTS files)
  get_filename_component(name ${path} NAME)
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" target "${line}")
    if(target MATCHES "^/" OR target MATCHES "(^|/)\\.\\.?(/|$)")
      string(APPEND bad "  ${FOLDER}/${name}: #include \"${target}\"\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "an include leaves ${FOLDER}/ by a path:\n${bad}"
          "Include another folder's header by the folder's name (\"files/file_system.h\"); "
          "the build then allows it only from a folder that links that folder's library.")
endif()
file(TOUCH ${STAMP})
