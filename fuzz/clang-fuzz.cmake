# Preload script (cmake -C) for the libFuzzer build: clang, every object
# instrumented for coverage and checked by the address and undefined-
# behaviour sanitizers, undefined behaviour fatal so the fuzzer sees it.
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(DORV_BUILD_FUZZ ON CACHE BOOL "")
set(DORV_BUILD_BENCH OFF CACHE BOOL "")
set(DORV_WITH_GTK OFF CACHE BOOL "")
set(DORV_FUZZ_FLAGS "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${DORV_FUZZ_FLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${DORV_FUZZ_FLAGS}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
