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
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
