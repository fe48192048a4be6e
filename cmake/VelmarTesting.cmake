if(NOT TARGET GTest::gtest) # a cross build makes its own (VelmarCrossDependencies)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The Windows build (windows preset) builds every test program and runs it under Wine, except:
# - test programs whose libraries that build lacks: it skips their folders' targets (the host's
#   host_tests: libsndfile; the building blocks' blocks_* but blocks_rbj_test: libebur128, kissfft);
# - the programs listed here, each for its reason.
set(VELMAR_TESTS_NOT_ON_WINDOWS
  # records the audio thread's locks by standing in for the POSIX lock functions through the
  # dynamic linker
  plugin_realtime_tests
)

# velmar_add_gtest(<name> SOURCES ... LIBS ... LABELS ...)
# One GoogleTest program, registered with CTest test by test.
# Labels: unit, integration, concurrency (also run under ThreadSanitizer), fuzz.
function(velmar_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WIN32 AND name IN_LIST VELMAR_TESTS_NOT_ON_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # velmar_test_home (tests/support): the plug-in keeps its settings in the user's data folder, and
  # test programs get one of their own, never the real home folder.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmar_test_home GTest::gtest GTest::gmock GTest::gtest_main
                                        velmar_warnings)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
