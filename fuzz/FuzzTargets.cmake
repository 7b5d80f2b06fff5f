# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the corpus replay tests (tests/fuzz/CMakeLists.txt).
set(DORV_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT TARGET dorv_fuzz_common)
  add_library(dorv_fuzz_common STATIC ${DORV_FUZZ_DIR}/common/fakemachine.cpp)
  target_include_directories(dorv_fuzz_common PUBLIC ${DORV_FUZZ_DIR}/common)
  target_link_libraries(dorv_fuzz_common PUBLIC lumacorusblibex dorv_system)
endif()

# Each target is targets/<name>_fuzz.cpp with the libraries listed here.
set(DORV_FUZZ_TARGETS profile enumerator massstorage stddisk hid sim_passthrough)
set(DORV_FUZZ_LIBS_profile dorv_system)
set(DORV_FUZZ_LIBS_enumerator lumacorusblibex)
set(DORV_FUZZ_LIBS_massstorage lumacorusblibex)
set(DORV_FUZZ_LIBS_stddisk lumacorusblibex)
set(DORV_FUZZ_LIBS_hid lumacorusblibex)
set(DORV_FUZZ_LIBS_sim_passthrough dorv_sim)
# The program's own inputs: its command line, the TimeZone setting, the
# places the settings are looked for.
list(APPEND DORV_FUZZ_TARGETS options wait timezone settings_search)
set(DORV_FUZZ_LIBS_options dorv_startup)
set(DORV_FUZZ_LIBS_wait dorv_startup)
set(DORV_FUZZ_LIBS_timezone tavrel_app)
set(DORV_FUZZ_LIBS_settings_search dorv_startup)
# The Linux machine's own parsers exist only in its build; on Windows the
# path helpers are the genuine run-time's.
if(NOT WIN32)
  list(APPEND DORV_FUZZ_TARGETS crtpath linux_passthrough linux_hid_descriptor linux_ids linux_device_events)
  set(DORV_FUZZ_LIBS_crtpath dorv_system)
  set(DORV_FUZZ_LIBS_linux_passthrough dorv_system)
  set(DORV_FUZZ_LIBS_linux_hid_descriptor dorv_system)
  set(DORV_FUZZ_LIBS_linux_ids lumacorusblibex)
  set(DORV_FUZZ_LIBS_linux_device_events dorv_system)
endif()

# dorv_fuzz_executable(<executable> <target name>)
function(dorv_fuzz_executable exe name)
  add_executable(${exe} ${DORV_FUZZ_DIR}/targets/${name}_fuzz.cpp)
  target_link_libraries(${exe} PRIVATE dorv_fuzz_common ${DORV_FUZZ_LIBS_${name}})
endfunction()
