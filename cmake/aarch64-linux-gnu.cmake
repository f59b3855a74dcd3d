# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu,
# the programs run under qemu-aarch64-static. This build is how the ARM64
# code paths (the NEON kernels, alignment, the signedness of char) run on an
# x86-64 machine; the linux-arm64 preset adds -fsigned-char, as char is on
# Windows on ARM64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QKZ_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QKZ_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QKZ_CROSS_PREFIX}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QKZ_CROSS_PREFIX})

# The compiler's own libraries, and libgd, libpng, zlib and GoogleTest from
# Debian's arm64 packages (scripts/fetch-arm64-libs.sh, which does nothing
# once they are there), static archives only: the programs then need nothing
# at run time but the C and C++ runtimes.
set(QKZ_ARM64_LIBS "${CMAKE_CURRENT_LIST_DIR}/../.cache/arm64-linux" CACHE PATH
    "Debian's arm64 development packages, unpacked (scripts/fetch-arm64-libs.sh)")
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-arm64-libs.sh" "${QKZ_ARM64_LIBS}"
                RESULT_VARIABLE qkz_fetch_result OUTPUT_QUIET)
if(NOT qkz_fetch_result EQUAL 0)
  message(FATAL_ERROR "Could not fetch Debian's arm64 libraries (scripts/fetch-arm64-libs.sh; make setup-arm64 "
                      "installs what it needs)")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QKZ_CROSS_PREFIX} "${QKZ_ARM64_LIBS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} "${QKZ_ARM64_LIBS}/usr/lib/${QKZ_CROSS_PREFIX}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QKZ_ARM64_LIBS}")

# Programs of this build (test discovery, CTest, and the tests' own calls of
# the tool and of IJG's programs built here) run under the emulator, which
# finds the ARM64 C library in the cross compiler's folder and its
# character-set modules among the unpacked packages.
find_program(QKZ_QEMU_AARCH64 qemu-aarch64-static)
if(QKZ_QEMU_AARCH64)
  get_filename_component(qkz_arm64_libs "${QKZ_ARM64_LIBS}" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QKZ_QEMU_AARCH64};-L;/usr/${QKZ_CROSS_PREFIX};-E;GCONV_PATH=${qkz_arm64_libs}/usr/lib/${QKZ_CROSS_PREFIX}/gconv")
endif()
