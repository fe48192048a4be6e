# Dependencies of a cross build (the windows preset), where the build machine's packages are not
# for the target: the header-only JSON library is taken from the build machine's headers, and
# GoogleTest is built from Debian's sources with the cross-compiler.

set(VELMAR_JSON_HEADERS "/usr/include/nlohmann" CACHE PATH "Folder of the nlohmann json headers")
set(VELMAR_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources to build")

# The JSON headers through a folder that holds nothing else: the target must not see the build
# machine's other headers in /usr/include.
if(NOT EXISTS "${VELMAR_JSON_HEADERS}/detail/abi_macros.hpp")
  message(FATAL_ERROR "nlohmann json headers not found in ${VELMAR_JSON_HEADERS} (scripts/setup installs them)")
endif()
file(STRINGS "${VELMAR_JSON_HEADERS}/detail/abi_macros.hpp" json_version_lines
     REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR) ")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*" "\\1" json_major "${json_version_lines}")
string(REGEX REPLACE ".*MINOR ([0-9]+).*" "\\1" json_minor "${json_version_lines}")
if("${json_major}.${json_minor}" VERSION_LESS 3.11)
  message(FATAL_ERROR "nlohmann json ${json_major}.${json_minor} found, 3.11 needed")
endif()
set(json_include "${CMAKE_BINARY_DIR}/third-party/include")
file(MAKE_DIRECTORY "${json_include}")
file(CREATE_LINK "${VELMAR_JSON_HEADERS}" "${json_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${json_include}")

if(VELMAR_BUILD_TESTS)
  if(NOT EXISTS "${VELMAR_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${VELMAR_GOOGLETEST_SOURCE} (scripts/setup installs them)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Defines GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main.
  add_subdirectory("${VELMAR_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/third-party/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
