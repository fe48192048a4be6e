# Stereo-width engine (target dsplib): the filter band and the engines built on it.
add_library(dsplib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/eqBand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CorrelationMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoSideEQ.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AutoWidth.cpp
)
target_include_directories(dsplib PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dsplib PUBLIC dspfilters nlohmann_json::nlohmann_json PRIVATE velmar_warnings)
