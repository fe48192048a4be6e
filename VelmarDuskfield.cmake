# The plug-in class and its two deliverables.

set(VELMAR_PLUGIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_Audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_Learning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_State.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_Settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_Editor.cpp)

# The class as built for the Audio Unit deliverable; the command-line host and the tests use it too.
add_library(VelmarDuskfield_core OBJECT ${VELMAR_PLUGIN_SOURCES})
target_include_directories(VelmarDuskfield_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(VelmarDuskfield_core PUBLIC iplug::IPlugAU dsplib velmar_editor PRIVATE velmar_warnings)

# Audio Unit deliverable: the whole engine and the further DSP building blocks.
add_library(VelmarDuskfield_au SHARED)
target_link_libraries(VelmarDuskfield_au PRIVATE VelmarDuskfield_core velmar_warnings)
# Nothing in the plug-in calls the building blocks, so their objects go in whole: the deliverable carries them.
foreach(blocks_target dsplib_rbj dsplib_blocks)
  if(TARGET ${blocks_target})
    target_sources(VelmarDuskfield_au PRIVATE $<TARGET_OBJECTS:${blocks_target}>)
    target_link_libraries(VelmarDuskfield_au PRIVATE ${blocks_target})
  endif()
endforeach()

# AAX deliverable: the same class over the AAX base; of the building blocks only the biquad band.
add_library(VelmarDuskfield-aax SHARED ${VELMAR_PLUGIN_SOURCES})
target_include_directories(VelmarDuskfield-aax PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(VelmarDuskfield-aax PRIVATE iplug::IPlugAAX dsplib velmar_editor velmar_warnings)
if(TARGET dsplib_rbj)
  target_sources(VelmarDuskfield-aax PRIVATE $<TARGET_OBJECTS:dsplib_rbj>)
  target_link_libraries(VelmarDuskfield-aax PRIVATE dsplib_rbj)
endif()

# Entry glue of the two deliverables. Each library exports only the names its host looks up: the
# glue is compiled with hidden visibility, and the version script hides everything else linked in.
target_sources(VelmarDuskfield_au PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_AUEntry.cpp)
target_sources(VelmarDuskfield-aax PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VelmarDuskfield_AAXEntry.cpp
                                           $<TARGET_OBJECTS:iplug_aax_entry>)
foreach(deliverable VelmarDuskfield_au VelmarDuskfield-aax)
  set(exports ${CMAKE_CURRENT_LIST_DIR}/${deliverable}.map)
  set_target_properties(${deliverable} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                                  LINK_DEPENDS ${exports})
  if(NOT WIN32)
    target_link_options(${deliverable} PRIVATE "LINKER:--version-script=${exports}" "LINKER:--exclude-libs,ALL")
  endif()
endforeach()
