# The part both MinGW-w64 toolchain files share; they set
# CMAKE_SYSTEM_PROCESSOR and DORV_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)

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

# Tests run through Wine, which picks its 32-bit or 64-bit loader by itself.
find_program(DORV_WINE wine)
if(DORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DORV_WINE})
endif()
