if(NOT TARGET GTest::gtest) # a cross build makes its own (VelmarCrossDependencies)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The Windows build (windows preset) builds every test program and runs it under Wine, except:
# - test programs whose libraries that build lacks: it skips their folders' targets (the host's
#   host_tests and editor_render_tests: libsndfile; the building blocks' blocks_* but
#   blocks_rbj_test: libebur128, kissfft; the web view's webview_*: Chromium, a Linux backend);
# - the programs listed here, each for its reason.
set(VELMAR_TESTS_NOT_ON_WINDOWS
  # records the audio thread's locks by standing in for the POSIX lock functions through the
  # dynamic linker
  plugin_realtime_tests
  # the Audio Unit deliverable is a macOS library: its host test loads it with dlopen
  entry_au_host_tests
  # loads the Audio Unit and AAX libraries of this build with dlopen, as their hosts do
  reliability_lifecycle_tests
)

# velmar_add_gtest(<name> SOURCES ... LIBS ... LABELS ...)
# One GoogleTest program, registered with CTest test by test.
# Labels: unit, integration, fuzz, and besides them: concurrency for every program that runs code on
# more than one thread (the ThreadSanitizer run takes them all), no-tsan for those that replace the
# lock functions ThreadSanitizer intercepts itself (left out of that run).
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
  # NO_PRETTY_VALUES: a parameterised test is listed by its name (or index), never with a dump of
  # its parameter's bytes, which also made every line of the test listing as wide as the longest.
  # The listing runs after each build of the program, several at once in a parallel build; under
  # Wine (the windows preset) on a busy machine one has taken over a minute: the limit is only
  # there to stop a program that hangs.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 300
    NO_PRETTY_VALUES)
  # The discovery splits a list-valued property into separate arguments, so the labels are set by a
  # script of ours that CTest reads after the discovered tests (as the list ${name}_TESTS).
  set(labelsFile "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labelsFile}"
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labelsFile}")
endfunction()
