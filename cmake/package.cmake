# The Debian package, from a Release build:
#   cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DSMFKIT_BUILD_TESTS=OFF -DSMFKIT_BUILD_BENCH=OFF
#   cmake --build build/deb && (cd build/deb && cpack -G DEB)
# It holds what the install rules install: the programs, manual pages,
# licence, headers, the library (static unless BUILD_SHARED_LIBS), the CMake
# package and the pkg-config file, below /usr. The dependencies come from
# dpkg-shlibdeps (package dpkg-dev) on the programs.
set(CPACK_PACKAGE_NAME smfkit)
set(CPACK_PACKAGE_VENDOR "The smfkit developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian's synopsis begins without an article.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small, fast, exact toolkit for Standard MIDI Files")
set(CPACK_PACKAGE_DESCRIPTION
  "smfkit reads and writes Standard MIDI Files exactly: every byte that is
not meant to change survives, damaged files are read as far as they go,
and large collections are processed fast. This package holds three
programs, Pitchnudge (adds increments to notes, velocities and volume on
chosen channels), smfdump (lists a file's events as text, CSV or JSON
Lines) and smfbuild (makes a MIDI file from such CSV or JSON Lines), with
their manual pages, and the C++17 library with its headers, a CMake
package (find_package(smfkit)) and a pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The smfkit developers <smfkit@users.noreply.example.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# smfkit_1.7.0_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# What Debian asks beyond the install rules: stripped programs (the static
# library keeps its symbols), and the staging tree completed by
# debianfiles.cmake (compressed manual pages, copyright, changelog).
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debianfiles.cmake)

include(CPack)
