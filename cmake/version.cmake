# The release's version is the project() version of the top CMakeLists.txt and
# nothing else. From it this file makes the version header the tool includes
# (generated/QKZVersion.h) and, on Windows, the version resource of the
# plug-in's DLL and of qkzjpeg.exe (product, file version, the codec's
# release), compiled by whichever resource compiler CMake's RC language found.

# The codec's release as its own header names it, from the staged copy.
file(STRINGS "${CMAKE_BINARY_DIR}/ijg/include/jversion.h" qkz_jversion REGEX "^#define[ \t]+JVERSION")
string(REGEX REPLACE "^#define[ \t]+JVERSION[ \t]+\"([^\"]*)\".*" "\\1" QKZ_CODEC_RELEASE "${qkz_jversion}")
if(NOT QKZ_CODEC_RELEASE)
  message(FATAL_ERROR "cannot read the codec's release from jversion.h")
endif()

set(QKZ_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/QKZVersion.h.in" "${QKZ_GENERATED_DIR}/QKZVersion.h" @ONLY)
target_include_directories(qkzjpeg PRIVATE "${QKZ_GENERATED_DIR}")

# qkz_add_version_resource(TARGET FILENAME DESCRIPTION FILETYPE)
function(qkz_add_version_resource target filename description filetype)
  set(QKZ_RC_FILENAME "${filename}")
  set(QKZ_RC_DESCRIPTION "${description}")
  set(QKZ_RC_FILETYPE "${filetype}")
  get_filename_component(QKZ_RC_INTERNAL_NAME "${filename}" NAME_WE)
  set(rc "${QKZ_GENERATED_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

if(WIN32)
  enable_language(RC)
  qkz_add_version_resource(qkzjpeg_plugin "QKZJPEG.dll" "QKZ JPEG plug-in for the host" 0x2)
  qkz_add_version_resource(qkzjpeg "qkzjpeg.exe" "qkzjpeg, the QKZ JPEG plug-in's command-line tool" 0x1)
endif()
