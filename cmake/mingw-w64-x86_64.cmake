# Cross build for 64-bit Windows with MinGW-w64 (POSIX thread model), run
# under Wine: cmake -G Ninja -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DORV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DORV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DORV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DORV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DORV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no MinGW runtime DLLs to carry beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(DORV_WINE wine)
if(DORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DORV_WINE})
endif()
