# Cross-compiling for 64-bit ARM Windows with the Zig toolchain's clang and
# mingw-w64 (target aarch64-windows-gnu), fetched and checked by
# scripts/fetch-zig.sh. Its libc++ and compiler runtime are linked into each
# program and into the plug-in, which then need nothing beside the system's
# own libraries. Nothing of this build runs here: no ARM64 Windows can run on
# this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

# The compiler is `zig cc`/`zig c++` with the target, through the small
# scripts in cmake/zig (CMake wants one program per tool), which run zig from
# .cache/zig and keep Zig's caches (its builds of the C and C++ runtimes for
# the target among them) beside it, for every build folder.
get_filename_component(qkz_zig_dir "${CMAKE_CURRENT_LIST_DIR}/../.cache/zig/zig-0.11.0" ABSOLUTE)
if(NOT EXISTS "${qkz_zig_dir}/zig")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-zig.sh" RESULT_VARIABLE qkz_zig_result
                  OUTPUT_QUIET)
  if(NOT qkz_zig_result EQUAL 0 OR NOT EXISTS "${qkz_zig_dir}/zig")
    message(FATAL_ERROR "Could not fetch the Zig toolchain (scripts/fetch-zig.sh)")
  endif()
endif()

set(CMAKE_C_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/cc")
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/c++")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/zig/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/zig/ranlib" CACHE FILEPATH "")
set(CMAKE_RC_COMPILER "${CMAKE_CURRENT_LIST_DIR}/zig/windres" CACHE FILEPATH "")

# Zig links its build of LLVM's libunwind (what C++ exceptions unwind with on
# ARM64 Windows) into each program, and that build marks every unwinder entry
# point for export: the plug-in would export two dozen names beside
# REALPluginMain. The same sources, from the toolchain's own folder, are built
# once here with those marks off; cmake/zig/c++ links them ahead of Zig's
# copy, which then supplies nothing.
set(qkz_unwind "${qkz_zig_dir}/../unwind-hidden/libqkz_unwind.a")
if(NOT EXISTS "${qkz_unwind}")
  set(qkz_unwind_src "${qkz_zig_dir}/lib/libunwind")
  set(qkz_unwind_objects)
  get_filename_component(qkz_unwind_dir "${qkz_unwind}" DIRECTORY)
  file(MAKE_DIRECTORY "${qkz_unwind_dir}")
  foreach(f libunwind.cpp Unwind-EHABI.cpp Unwind-seh.cpp UnwindLevel1.c UnwindLevel1-gcc-ext.c Unwind-sjlj.c
            gcc_personality_v0.c UnwindRegistersRestore.S UnwindRegistersSave.S)
    if(f MATCHES "\\.cpp$")
      set(qkz_driver "${CMAKE_CURRENT_LIST_DIR}/zig/c++")
      set(qkz_language -fno-rtti -std=c++11)
    else()
      set(qkz_driver "${CMAKE_CURRENT_LIST_DIR}/zig/cc")
      set(qkz_language -std=c99)
    endif()
    set(qkz_object "${qkz_unwind_dir}/${f}.o")
    execute_process(
      COMMAND "${qkz_driver}" -c -O2 -w -D_LIBUNWIND_HIDE_SYMBOLS -D_LIBUNWIND_IS_NATIVE_ONLY
              "-I${qkz_unwind_src}/include" -funwind-tables -fno-exceptions ${qkz_language}
              "${qkz_unwind_src}/src/${f}" -o "${qkz_object}"
      RESULT_VARIABLE qkz_unwind_result)
    if(NOT qkz_unwind_result EQUAL 0)
      message(FATAL_ERROR "Could not build ${f} of the toolchain's libunwind")
    endif()
    list(APPEND qkz_unwind_objects "${qkz_object}")
  endforeach()
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/zig/ar" rcs "${qkz_unwind}.part" ${qkz_unwind_objects}
                  RESULT_VARIABLE qkz_unwind_result)
  if(NOT qkz_unwind_result EQUAL 0)
    message(FATAL_ERROR "Could not archive the toolchain's libunwind")
  endif()
  file(RENAME "${qkz_unwind}.part" "${qkz_unwind}")
endif()

set(CMAKE_FIND_ROOT_PATH "${qkz_zig_dir}/lib/libc")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
