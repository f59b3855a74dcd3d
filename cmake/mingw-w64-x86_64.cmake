# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the compilers
# with POSIX threads, which the C++ standard library's threads need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QKZ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QKZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QKZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QKZ_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QKZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of this build (test discovery, CTest) run under Wine, through
# scripts/wine-run.sh with a prefix inside the build folder.
find_program(QKZ_WINE wine)
if(QKZ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
endif()
