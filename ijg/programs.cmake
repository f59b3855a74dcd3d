# IJG 9d's own djpeg, cjpeg and jpegtran, built from the same fetched release
# files as the library. They are the exact judges of our decodes, encodes and
# transforms in the tests and the measured baseline in bench/; they are never
# linked into the plug-in (which has its own lossless transforms and none of
# these programs' helpers).

set(ijg_program_headers cderror.h cdjpeg.h transupp.h)
set(ijg_program_sources
  cdjpeg rdswitch transupp jpegtran
  cjpeg rdppm rdbmp rdgif rdtarga
  djpeg wrppm wrbmp wrgif wrtarga rdcolmap)
set(program_stage "${CMAKE_CURRENT_BINARY_DIR}/programs")
foreach(h ${ijg_program_headers})
  configure_file("${ijg_dir}/${h}" "${program_stage}/include/${h}" COPYONLY)
endforeach()
foreach(m ${ijg_program_sources})
  configure_file("${ijg_dir}/${m}.c" "${program_stage}/src/${m}.c" COPYONLY)
endforeach()

# The programs' file formats (RLE needs a library of its own and is left out).
set(ijg_program_defines BMP_SUPPORTED GIF_SUPPORTED PPM_SUPPORTED TARGA_SUPPORTED)

add_library(qkz_ijg_programs_common STATIC
  "${program_stage}/src/cdjpeg.c" "${program_stage}/src/rdswitch.c")
add_executable(ijg_cjpeg
  "${program_stage}/src/cjpeg.c" "${program_stage}/src/rdppm.c" "${program_stage}/src/rdbmp.c"
  "${program_stage}/src/rdgif.c" "${program_stage}/src/rdtarga.c")
add_executable(ijg_djpeg
  "${program_stage}/src/djpeg.c" "${program_stage}/src/wrppm.c" "${program_stage}/src/wrbmp.c"
  "${program_stage}/src/wrgif.c" "${program_stage}/src/wrtarga.c" "${program_stage}/src/rdcolmap.c")
add_executable(ijg_jpegtran "${program_stage}/src/jpegtran.c" "${program_stage}/src/transupp.c")

foreach(t qkz_ijg_programs_common ijg_cjpeg ijg_djpeg ijg_jpegtran)
  target_include_directories(${t} PRIVATE "${program_stage}/include")
  target_compile_definitions(${t} PRIVATE ${ijg_program_defines})
  target_compile_options(${t} PRIVATE -w)
  if(QKZ_SANITIZE)
    target_compile_options(${t} PRIVATE -fno-sanitize=shift-base)
  endif()
  target_link_libraries(${t} PRIVATE qkz_ijg_plain)
endforeach()
foreach(p cjpeg djpeg jpegtran)
  target_link_libraries(ijg_${p} PRIVATE qkz_ijg_programs_common)
  # The programs sit together under their own names, as the release builds them.
  set_target_properties(ijg_${p} PROPERTIES
    OUTPUT_NAME ${p}
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/ijg-programs")
endforeach()

# For bench/ only: the same three programs on the plug-in's build of the
# library, with our kernels, so that the codec's speed is measured whole
# process against IJG's plain build and other codecs' programs.
if(QKZ_BUILD_BENCH)
  add_executable(kernels_cjpeg
    "${program_stage}/src/cjpeg.c" "${program_stage}/src/rdppm.c" "${program_stage}/src/rdbmp.c"
    "${program_stage}/src/rdgif.c" "${program_stage}/src/rdtarga.c"
    "${program_stage}/src/cdjpeg.c" "${program_stage}/src/rdswitch.c")
  add_executable(kernels_djpeg
    "${program_stage}/src/djpeg.c" "${program_stage}/src/wrppm.c" "${program_stage}/src/wrbmp.c"
    "${program_stage}/src/wrgif.c" "${program_stage}/src/wrtarga.c" "${program_stage}/src/rdcolmap.c"
    "${program_stage}/src/cdjpeg.c" "${program_stage}/src/rdswitch.c")
  add_executable(kernels_jpegtran "${program_stage}/src/jpegtran.c" "${program_stage}/src/transupp.c"
    "${program_stage}/src/cdjpeg.c" "${program_stage}/src/rdswitch.c")
  foreach(p cjpeg djpeg jpegtran)
    target_include_directories(kernels_${p} PRIVATE "${program_stage}/include")
    target_compile_definitions(kernels_${p} PRIVATE ${ijg_program_defines})
    target_compile_options(kernels_${p} PRIVATE -w)
    target_link_libraries(kernels_${p} PRIVATE qkz_ijg)
    set_target_properties(kernels_${p} PROPERTIES
      OUTPUT_NAME ${p}
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/kernel-programs")
  endforeach()
endif()
