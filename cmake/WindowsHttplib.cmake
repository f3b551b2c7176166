# cpp-httplib for Windows test servers. Debian's /usr/include/httplib.h is the split form whose
# code lives in the Linux shared library, so a Windows build takes the header-only httplib.h of
# the same version from Debian's source package (cpp-httplib, its patches applied), named by
# MRV_HTTPLIB_HEADER. It is copied into a folder of its own, so the build machine's /usr/include
# never reaches a Windows compile. The target has the name pkg-config gives it elsewhere.
file(STRINGS ${MRV_HTTPLIB_HEADER} httplib_code REGEX "^inline bool Server::listen_after_bind\\(\\)")
if(NOT httplib_code)
  message(FATAL_ERROR "${MRV_HTTPLIB_HEADER} is not the header-only httplib.h")
endif()
set(MRV_HTTPLIB_INCLUDE ${CMAKE_BINARY_DIR}/httplib-include)
file(MAKE_DIRECTORY ${MRV_HTTPLIB_INCLUDE})
file(COPY_FILE ${MRV_HTTPLIB_HEADER} ${MRV_HTTPLIB_INCLUDE}/httplib.h ONLY_IF_DIFFERENT)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${MRV_HTTPLIB_INCLUDE})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32 crypt32)
