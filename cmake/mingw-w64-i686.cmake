# Cross build for 32-bit Windows, the system the camera's tool was made for,
# with MinGW-w64 (POSIX thread model):
#   cmake -G Ninja -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# No emulator is set: a 64-bit Wine cannot run 32-bit programs without the
# 32-bit Wine, and this tree is built to make the 32-bit compiler check the
# record layouts, not to run its tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DORV_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
