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
    DISCOVERY_TIMEOUT 30)
  # The environment is set by a script of our own that runs after the
  # discovered tests are defined: gtest_discover_tests splits every property
  # value at ";", so a list of variables passed through PROPERTIES would set
  # only the first one.
  set(env "KELVO_BIN=${PROJECT_BINARY_DIR}/src/kelvo;KELVO_SIM_BIN=${PROJECT_BINARY_DIR}/sim/kelvo-sim;KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
endfunction()
