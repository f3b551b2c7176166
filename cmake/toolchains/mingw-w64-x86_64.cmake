# 64-bit Windows (x64) with Debian's mingw-w64, for 64-bit hosts.
#   cmake -S . -B build/win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DMRV_WINDOWS_DEPS=<prefix>
set(MRV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
