# Warning flags shared by every target of the project (not by third-party code).
add_library(velmar_warnings INTERFACE)
target_compile_options(velmar_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(VELMAR_WERROR)
  target_compile_options(velmar_warnings INTERFACE -Werror)
endif()

# Adds a sub-folder's build when the folder has one; lets layers arrive one at a time.
function(velmar_add_subdirectory_if_present dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()
