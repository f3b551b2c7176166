# `cmake --install`: the library, its public header, the stand-in runtime modules, the tools, a
# CMake package (find_package(mrvstrupdate) gives mrvstrupdate::mrvstrupdate) and a pkg-config
# file. Installed programs and libraries find each other through CMAKE_INSTALL_RPATH
# ($ORIGIN and $ORIGIN/../<libdir>), wherever the prefix is.
include(CMakePackageConfigHelpers)

set(MRV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mrvstrupdate)
set(MRV_STANDIN_TARGETS mrvCmnBS mrvCmnOS mrvCmnIS mrvLog mrvProperty kobBase mrvEngLdr)

# The library names the stand-ins as its own dependencies, so they travel in its export set.
install(TARGETS mrvstrupdate ${MRV_STANDIN_TARGETS}
  EXPORT mrvstrupdateTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# MRV_INSTALLED_TOOLS: the tools this build has, for the packaging test to look for.
set(MRV_INSTALLED_TOOLS "")
foreach(tool mrv-sign strupdate-host strupdate-server strupdate-decode)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND MRV_INSTALLED_TOOLS ${tool})
  endif()
endforeach()

install(EXPORT mrvstrupdateTargets
  NAMESPACE mrvstrupdate::
  DESTINATION ${MRV_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mrvstrupdateConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/mrvstrupdateConfig.cmake
  INSTALL_DESTINATION ${MRV_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/mrvstrupdateConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/mrvstrupdateConfig.cmake
              ${PROJECT_BINARY_DIR}/package/mrvstrupdateConfigVersion.cmake
  DESTINATION ${MRV_PACKAGE_DIR})

# The .pc file finds the prefix from its own place (pcfiledir), because `cmake --install
# --prefix` may put it elsewhere than the configured prefix.
function(mrv_pkgconfig_path variable directory)
  if(IS_ABSOLUTE ${directory})
    set(${variable} ${directory} PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${directory}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(MRV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH MRV_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" MRV_PC_UP "${MRV_PC_UP}")
  set(MRV_PC_PREFIX "\${pcfiledir}/${MRV_PC_UP}")
endif()
mrv_pkgconfig_path(MRV_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
mrv_pkgconfig_path(MRV_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/mrvstrupdate.pc.in
  ${PROJECT_BINARY_DIR}/package/mrvstrupdate.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/mrvstrupdate.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages made from each tool's --help and --version by help2man (Debian's help2man), when the
# build machine has it and the tools run here (not in a cross build); the sample scenario and the
# documents go to the package's doc folder.
find_program(MRV_HELP2MAN help2man)
set(MRV_ABOUT_strupdate-server "reference update server of the streaming-update protocol")
set(MRV_ABOUT_strupdate-decode "read and build frames of the streaming-update protocol")
set(MRV_ABOUT_strupdate-host "demo host of the streaming-update library")
set(MRV_ABOUT_mrv-sign "make Ed25519 keys, sign and check files with a signature trailer")
if(MRV_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  foreach(tool ${MRV_INSTALLED_TOOLS})
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${MRV_HELP2MAN} --no-info --no-discard-stderr --output=${page}
              "--name=${MRV_ABOUT_${tool}}" $<TARGET_FILE:${tool}>
      DEPENDS ${tool}
      COMMENT "Man page of ${tool}"
      VERBATIM)
    list(APPEND MRV_MAN_PAGES ${page})
  endforeach()
  add_custom_target(mrv_man_pages ALL DEPENDS ${MRV_MAN_PAGES})
  install(FILES ${MRV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT CMAKE_CROSSCOMPILING)
  message(STATUS "No help2man: the tools' man pages are not made")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/scripts/demo/demo.scenario
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/server.md
              ${PROJECT_SOURCE_DIR}/docs/standins.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
