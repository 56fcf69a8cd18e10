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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "smfkit reads and writes Standard MIDI Files exactly: every byte that is
not meant to change survives, damaged files are read as far as they go,
and large collections are processed fast. This package holds two
programs, Pitchnudge (adds increments to notes, velocities and volume on
chosen channels) and smfdump (lists a file's events as text, CSV or JSON
Lines), with their manual pages, and the C++17 library with its headers,
a CMake package (find_package(smfkit)) and a pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The smfkit developers <smfkit@localhost>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# smfkit_1.7.0_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
