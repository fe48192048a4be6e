# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compiler (posix threads, so std::thread
# and std::mutex come from winpthreads) and runs the programs it builds under Wine.
#
# Everything is linked statically (libgcc, libstdc++, winpthreads): a program or library needs no
# MinGW DLL beside it, under Wine or on a real Windows machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMAR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMAR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only; programs (node, the page build) from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -mbig-obj: test programs with GoogleTest and the JSON library exceed the default section count.
# NOMINMAX: <windows.h> would otherwise define min and max as macros and break std::min/std::max.
# (The square root's flag, -fno-math-errno, is set for every build in the top CMakeLists.txt: here
# it would come before the -fno-fast-math set there, which cancels it.)
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -DNOMINMAX")
set(VELMAR_MINGW_STATIC "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VELMAR_MINGW_STATIC}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VELMAR_MINGW_STATIC}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VELMAR_MINGW_STATIC}")

# ctest (and test discovery) run the programs through Wine, in a prefix of the build folder's own:
# the user's own Wine setup is never touched. cmake/wine-run creates the prefix on first use.
if(NOT DEFINED VELMAR_WINEPREFIX)
  set(VELMAR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${VELMAR_WINEPREFIX}")
