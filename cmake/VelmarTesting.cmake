find_package(GTest REQUIRED)
include(GoogleTest)

# velmar_add_gtest(<name> SOURCES ... LIBS ... LABELS ...)
# One GoogleTest program, registered with CTest test by test.
# Labels: unit, integration, concurrency (also run under ThreadSanitizer), fuzz.
function(velmar_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main velmar_warnings)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # The plug-in keeps its settings in the user's data folder: tests get one of their own in the
  # build tree and never touch the real home folder.
  set(test_home "${CMAKE_BINARY_DIR}/test-home")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
               ENVIRONMENT "HOME=${test_home}"
               ENVIRONMENT_MODIFICATION "XDG_DATA_HOME=set:${test_home}/.local/share"
    DISCOVERY_TIMEOUT 60)
endfunction()
