find_package(GTest REQUIRED)
include(GoogleTest)

# velmar_add_gtest(<name> SOURCES ... LIBS ... LABELS ...)
# One GoogleTest program, registered with CTest test by test.
# Labels: unit, integration, concurrency (also run under ThreadSanitizer), fuzz.
function(velmar_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # velmar_test_home (tests/support): the plug-in keeps its settings in the user's data folder, and
  # test programs get one of their own, never the real home folder.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmar_test_home GTest::gtest GTest::gmock GTest::gtest_main
                                        velmar_warnings)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # NO_PRETTY_VALUES: a parameterised test is listed by its name (or index), never with a dump of
  # its parameter's bytes, which also made every line of the test listing as wide as the longest.
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
