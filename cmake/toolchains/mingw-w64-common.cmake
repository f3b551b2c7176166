# Shared part of the mingw-w64 toolchains; the including file sets MRV_MINGW_TRIPLE.
#
# Dependencies built by scripts/windows/build-deps.sh are found through the cache variable
# MRV_WINDOWS_DEPS (the prefix that script prints). Binaries link the C and C++ runtimes and
# winpthread statically, so nothing but system DLLs is needed beside them at run time.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${MRV_MINGW_TRIPLE}")

# The POSIX thread model: std::thread and std::mutex need it with GCC 12.
set(CMAKE_C_COMPILER ${MRV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MRV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MRV_MINGW_TRIPLE}-windres)

# Headers, libraries and packages only from the target roots; programs (protoc) from the build
# machine. try_compile projects read this file again and see the prefix only when forwarded.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MRV_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${MRV_MINGW_TRIPLE})
if(MRV_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${MRV_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config likewise reads only the target's .pc files: the build machine's would add its own
# include folders (/usr/include) to Windows compiles.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${MRV_MINGW_TRIPLE}/lib/pkgconfig")
if(MRV_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${MRV_WINDOWS_DEPS}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Find modules would otherwise pick zlib's import library and make zlib1.dll a run-time need.
set(ZLIB_USE_STATIC_LIBS ON CACHE BOOL "Link zlib statically")

# -static makes every -l (winpthread among them) resolve to its static archive; system DLLs are
# still reached through their import libraries. --strip-debug drops the debug info that Debian's
# static runtime archives carry.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--strip-debug")
endforeach()
# No debug info in any build type: it makes the cross build slower and its output much larger.
# The per-configuration defaults (-g) are set after this file, so the change is made there.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-no-debug-info.cmake)

# Test programs run under wine; /usr/bin/wine starts 32-bit and 64-bit PE programs alike.
find_program(MRV_WINE_EXECUTABLE NAMES wine wine-stable)
if(MRV_WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MRV_WINE_EXECUTABLE})
endif()
