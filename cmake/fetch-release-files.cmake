# qkz_fetch_release_files(OUT HINT)
# The folder of IJG libjpeg 9's release files, fetched and checked by
# scripts/fetch-ijg.sh (once; later calls find them cached). libpng's and
# zlib's sit beside it. HINT says how to build from local trees instead.
function(qkz_fetch_release_files out hint)
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-ijg.sh"
    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch the release files (scripts/fetch-ijg.sh); ${hint}")
  endif()
  set(${out} "${fetched}" PARENT_SCOPE)
endfunction()
