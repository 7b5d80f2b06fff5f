# Cross build for 32-bit Windows, the system the camera's tool was made for,
# with MinGW-w64 (POSIX thread model):
#   cmake -G Ninja -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# Its tests need the 32-bit Wine, which this machine may lack: `./dorv test
# win32` runs them where it is (in the rig's guest when the host runs no
# 32-bit programs).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DORV_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
