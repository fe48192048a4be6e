# Stereo-width engine (target dsplib): the filter band and the engines built on it.
add_library(dsplib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/eqBand.cpp
)
target_include_directories(dsplib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dsplib PUBLIC dspfilters PRIVATE velmar_warnings)
