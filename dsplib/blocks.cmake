# DSP building blocks of the in-house library.
# dsplib_rbj: the RBJ biquad band, which both deliverables take.
# dsplib_blocks: the balance equaliser, loudness gain, compressor and harmonic finder, which
# only the Audio Unit deliverable takes.

add_library(dsplib_rbj STATIC
  ${CMAKE_CURRENT_LIST_DIR}/eqBandRBJ.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eqBandRBJ.h)
target_include_directories(dsplib_rbj PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dsplib_rbj PRIVATE velmar_warnings)

if(NOT VELMAR_BUILD_BLOCKS)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
# Debian ships the single-precision shared build only.
find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)

add_library(dsplib_blocks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AutoGain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoGain.h
  ${CMAKE_CURRENT_LIST_DIR}/BalanceEQ.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BalanceEQ.h
  ${CMAKE_CURRENT_LIST_DIR}/Compressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Compressor.h
  ${CMAKE_CURRENT_LIST_DIR}/DspUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DspUtils.h
  ${CMAKE_CURRENT_LIST_DIR}/HarmonicFinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HarmonicFinder.h)
target_include_directories(dsplib_blocks PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dsplib_blocks
  PUBLIC dsplib_rbj PkgConfig::EBUR128 Threads::Threads
  # dspfilters for the library's finiteness check of a block (AllFinite.h).
  PRIVATE dspfilters kissfft::kissfft velmar_warnings)
