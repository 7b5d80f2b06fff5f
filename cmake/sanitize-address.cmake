# Preload script (cmake -C) for the address and undefined-behaviour
# sanitizer tree: clang, whose UBSan also checks the arguments of C library
# calls declared non-null (memcpy from an empty vector's null data()), which
# gcc 12's does not. Undefined behaviour ends the test that meets it.
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(DORV_BUILD_BENCH OFF CACHE BOOL "")
set(DORV_SANITIZE_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${DORV_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${DORV_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
set(CMAKE_SHARED_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
