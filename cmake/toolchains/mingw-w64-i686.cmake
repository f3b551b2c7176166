# 32-bit Windows (x86) with Debian's mingw-w64: the product's own form of the DLL.
#   cmake -S . -B build/win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake -DMRV_WINDOWS_DEPS=<prefix>
set(MRV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
