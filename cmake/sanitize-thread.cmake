# Preload script (cmake -C) for the thread sanitizer tree: clang, the same
# compiler as the address-sanitizer tree, without the window or benchmarks
# (the threaded parts' tests need neither).
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(DORV_BUILD_BENCH OFF CACHE BOOL "")
set(DORV_WITH_GTK OFF CACHE BOOL "")
set(DORV_SANITIZE_FLAGS "-fsanitize=thread -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${DORV_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${DORV_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=thread" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "-fsanitize=thread" CACHE STRING "")
