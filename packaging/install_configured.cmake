# Run by `cmake --install` and by CPack: writes the manual pages and the systemd units
# with the version and the paths of this installation filled in. CMAKE_INSTALL_PREFIX is
# the prefix the files will live under; DESTDIR, when set, is where they are staged.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(root "$ENV{DESTDIR}${prefix}")
set(BINDIR "${prefix}/${BALLOTRIX_BINDIR}")
set(DOCDIR "${prefix}/${BALLOTRIX_DOCDIR}")

# The template with @NAME@ filled in, installed as destination; with GZIP, compressed
# (gzip -9n: no name or time stamp inside, so the same input makes the same package).
function(install_configured template destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "GZIP" "" "")
  set(target "${root}/${destination}")
  message(STATUS "Installing: ${target}")
  configure_file("${BALLOTRIX_SOURCE_DIR}/${template}" "${target}" @ONLY)
  if(arg_GZIP)
    file(REMOVE "${target}.gz")
    execute_process(COMMAND gzip -9n "${target}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip -9n ${target} failed: install the Debian package gzip")
    endif()
    string(APPEND target ".gz")
  endif()
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

set(VERSION "${BALLOTRIX_VERSION}")
set(CONTACT "${BALLOTRIX_CONTACT}")
install_configured(man/ballotrix.1 "${BALLOTRIX_MANDIR}/man1/ballotrix.1" GZIP)
install_configured(man/ballotrix-admin.1 "${BALLOTRIX_MANDIR}/man1/ballotrix-admin.1" GZIP)
install_configured(packaging/changelog "${BALLOTRIX_DOCDIR}/changelog" GZIP)

# Two telnet services, one per kind of caller's terminal: each socket starts its own
# service with the door's configuration for that line (plx.dev's COM1 or COM2).
foreach(kind cp437 utf8)
  if(kind STREQUAL "cp437")
    set(NAME ballotrix)
    set(PORT 2323)
    set(CONFIG telnet.cfg)
    set(TERMINALS "CP437 terminals such as SyncTERM")
  else()
    set(NAME ballotrix-utf8)
    set(PORT 2324)
    set(CONFIG telnet-utf8.cfg)
    set(TERMINALS "UTF-8 terminals such as xterm")
  endif()
  install_configured(systemd/ballotrix.socket.in "lib/systemd/system/${NAME}.socket")
  install_configured(systemd/ballotrix@.service.in "lib/systemd/system/${NAME}@.service")
endforeach()
