find_package(GTest REQUIRED)
include(GoogleTest)

# kelvo_add_test(NAME SOURCES a.cc b.cc LIBS kelvo_x ... [LABELS e2e])
# Each test binary is registered with CTest through gtest_discover_tests so
# every case shows up, and fails, on its own.
function(kelvo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main kelvo_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  # End-to-end tests run the real binaries, so they are built first; unit
  # tests depend only on the libraries they link.
  if("e2e" IN_LIST labels)
    add_dependencies(${name} kelvo)
    if(TARGET kelvo-sim)
      add_dependencies(${name} kelvo-sim)
    endif()
  endif()
  # Plain paths (not $<TARGET_FILE:...>), so that a unit test does not wait
  # for the kelvo executable to link.
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${labels}"
    ENVIRONMENT "KELVO_BIN=${PROJECT_BINARY_DIR}/src/kelvo;KELVO_SIM_BIN=${PROJECT_BINARY_DIR}/sim/kelvo-sim;KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 30)
endfunction()
