# Installation: the programs, the library (static, or shared with
# BUILD_SHARED_LIBS=ON) with its headers, a CMake package
# (find_package(smfkit) gives smfkit::smfkit), a pkg-config file and the
# manual pages, in the GNUInstallDirs places.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SMFKIT_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/smfkit)

# The header lives at smfkit/smfkit.h in the source tree and is included
# under that name, so it goes to <includedir>/smfkit/.
install(TARGETS smfkit EXPORT smfkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/smfkit)
# The internal headers of the per-event steps, which smfkit.h includes (their
# templates are instantiated in the program): <includedir>/smfkit/detail/.
install(FILES ${PROJECT_SOURCE_DIR}/smfkit/detail/trackloop.h ${PROJECT_SOURCE_DIR}/smfkit/detail/forwardrun.h
  ${PROJECT_SOURCE_DIR}/smfkit/detail/writetail.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/smfkit/detail)
if(SMFKIT_BUILD_TOOLS)
  install(TARGETS Pitchnudge smfdump smfbuild RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES
    ${PROJECT_SOURCE_DIR}/tool/Pitchnudge.1
    ${PROJECT_SOURCE_DIR}/tool/smfdump.1
    ${PROJECT_SOURCE_DIR}/tool/smfbuild.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT smfkitTargets
  NAMESPACE smfkit::
  FILE smfkitTargets.cmake
  DESTINATION ${SMFKIT_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/smfkitConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/smfkitConfig.cmake
  INSTALL_DESTINATION ${SMFKIT_CMAKEDIR})
# 1.x releases keep the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/smfkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/smfkitConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/smfkitConfigVersion.cmake
  DESTINATION ${SMFKIT_CMAKEDIR})

# pkg-config wants absolute paths; a relative GNUInstallDirs value is
# taken below the prefix. The prefix is the one in force when installing
# (cmake --install --prefix may change it after configuring), so the file
# is made in two steps: everything else now, the prefix at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(SMFKIT_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(SMFKIT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(SMFKIT_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/smfkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/smfkit.pc.prefix @ONLY)
install(CODE "configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/smfkit.pc.prefix\"
  \"${CMAKE_CURRENT_BINARY_DIR}/smfkit.pc\" @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/smfkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence text, where distributions keep a package's documents.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/smfkit)
