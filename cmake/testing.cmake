find_package(GTest REQUIRED)
include(GoogleTest)

# kelvo_test_folder(NAME LIBS kelvo_x ... [SOURCES helper.cc ...] [LABELS e2e])
# One test executable for the calling folder: every *_test.cc in it (the glob
# is checked again at each build, so a new test file needs no CMake edit) and
# the helper SOURCES. One binary a folder instead of one a file saves the
# link steps that dominate a build on a small machine, twice over in CI.
# The binary is registered with CTest through gtest_discover_tests, so every
# case still shows up, runs in a process of its own and fails on its own.
function(kelvo_test_folder name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  add_executable(${name} ${tests} ${T_SOURCES})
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
  set(env "KELVO_BIN=${PROJECT_BINARY_DIR}/src/kelvo;KELVO_SIM_BIN=${PROJECT_BINARY_DIR}/sim/kelvo-sim;KELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KELVO_TEST_OUTPUTS=${PROJECT_BINARY_DIR}/test-outputs")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
endfunction()
