# GoogleTest for Windows builds, compiled with the cross compiler from Debian's sources (package
# googletest, which libgtest-dev brings): Debian has no mingw build of it. GoogleTest's own
# aliases are the targets find_package(GTest) gives elsewhere (GTest::gtest, GTest::gmock, ...).
#
# Test programs link statically (see the toolchain files): under wine a program that needs the
# compiler's DLLs fails before main, and test discovery then finds nothing without an error.
# Discovery runs when the tests run (PRE_TEST), so building needs no wine.
set(MRV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for Windows builds")
if(NOT EXISTS ${MRV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${MRV_GOOGLETEST_SOURCE}: install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "Build GoogleMock" FORCE)
add_subdirectory(${MRV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
