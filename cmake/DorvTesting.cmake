# dorv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, its cases registered with CTest.
if(CMAKE_CROSSCOMPILING)
  # GoogleTest built from the distribution's sources with the same toolchain.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(DORV_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET GTest::gtest)
    set(DORV_GTEST_LIBS gtest gmock gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
  set(DORV_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
endif()
include(GoogleTest)

function(dorv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${DORV_GTEST_LIBS})
  if(CMAKE_CROSSCOMPILING)
    # Under Wine every start costs about a second: one CTest entry per
    # executable, run through the emulator, instead of one per case.
    add_test(NAME ${name} COMMAND ${name})
  else()
    # Named parameters give the case names; their printed values stay out.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endif()
endfunction()
