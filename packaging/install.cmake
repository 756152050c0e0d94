# Installation and the Debian package: the two programs, their manual pages, the README, the licence,
# the changelog, bash completion and the examples of the fleet's schedule. `cmake --install build --prefix P` puts them under P; `cpack -G DEB`
# in the build folder packs the same files under /usr, with the run-time dependencies that
# dpkg-shlibdeps finds.
include(GNUInstallDirs)

set(KD714_MAINTAINER "kd714 maintainers <maintainers@users.noreply.c-seed-02228b39.example>")

# The manual pages, which carry the version (a test checks that it is VERSION's), are installed
# compressed, as Debian's policy wants.
find_program(KD714_GZIP gzip REQUIRED)
set(KD714_MAN_PAGES kd714.1 kd714-unit.1 kd714-map.5)
set(KD714_MAN_OUTPUTS)
foreach(page ${KD714_MAN_PAGES})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KD714_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND KD714_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page}.gz)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# Debian's changelog, which every package's documentation folder holds, is made from NEWS: each version
# with its changes and the date NEWS gives it, so that building again gives the same file.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/changelog.py ${CMAKE_SOURCE_DIR}/NEWS
    ${CMAKE_SOURCE_DIR}/VERSION ${KD714_MAINTAINER} ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_SOURCE_DIR}/VERSION ${CMAKE_SOURCE_DIR}/packaging/changelog.py
  COMMENT "Making the package's changelog from NEWS"
  VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${KD714_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog
    > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(kd714_docs ALL DEPENDS ${KD714_MAN_OUTPUTS} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS kd714 kd714-unit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The examples of running the fleet's commands on a schedule: systemd services and timers, and a crontab,
# each naming the program where this install puts it (packaging/examples.cmake).
install(CODE "
  set(KD714_EXAMPLES_SOURCE \"${CMAKE_SOURCE_DIR}/packaging/examples\")
  set(KD714_EXAMPLES_STAGE \"${CMAKE_BINARY_DIR}/packaging/examples\")
  set(KD714_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KD714_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/packaging/examples.cmake\")
")
# bash-completion loads a command's completion from a file of the command's name; one file serves both.
set(KD714_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completion/kd714 DESTINATION ${KD714_COMPLETIONS})
install(FILES completion/kd714 DESTINATION ${KD714_COMPLETIONS} RENAME kd714-unit)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kd714)
set(CPACK_PACKAGE_VENDOR "kd714")
set(CPACK_PACKAGE_CONTACT "${KD714_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration program of the KD-714 digital talkback unit")
set(CPACK_PACKAGE_DESCRIPTION
  "The KD-714 is an intercom matrix of 32 control panels with 32 switches each.
kd714 edits its switch map on an 80 x 25 text screen, keeps it in map files,
and reads it from or programs it into the unit over a serial line. Commands
beside the interactive program show, check, compare and import map files,
program several units at once, and report a map as a web page. kd714-unit
simulates a unit on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KD714_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
