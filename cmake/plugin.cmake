# The plug-in: one shared library whose only export is REALPluginMain. Its code
# lives in the subsystem folders; every .cpp there is part of it. The objects
# are also an OBJECT library so that tests of pure internal routines can link
# them directly.

set(QKZ_PLUGIN_DIRS plugin codec picture importer exporter transform movie files)
set(plugin_sources)
foreach(d ${QKZ_PLUGIN_DIRS})
  file(GLOB s CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${d}/*.cpp")
  list(APPEND plugin_sources ${s})
endforeach()

# The exported entry point is kept out of the object library: tests and fixture
# plug-ins link the objects and may bring an entry point of their own.
set(QKZ_PLUGIN_ENTRY "${PROJECT_SOURCE_DIR}/plugin/PluginEntry.cpp")
list(REMOVE_ITEM plugin_sources "${QKZ_PLUGIN_ENTRY}")

add_library(qkz_plugin_objects OBJECT ${plugin_sources})
# The row routines between the codec and the pictures touch every pixel of an
# image: their straight loops are vectorised, which the default -O2 leaves out.
# The baseline build leaves the three-byte pixels scalar (they want byte
# shuffles); the AVX2 build, chosen at run time where the processor has it,
# vectorises them too.
set(qkz_row_routines_optimize "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<CXX_COMPILER_ID:GNU,Clang>>:-O3>")
set_source_files_properties("${PROJECT_SOURCE_DIR}/picture/RowRoutines.cpp" PROPERTIES
  COMPILE_OPTIONS "${qkz_row_routines_optimize}")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/picture/RowRoutinesAVX2.cpp" PROPERTIES
    COMPILE_OPTIONS "${qkz_row_routines_optimize};-mavx2")
endif()
target_include_directories(qkz_plugin_objects PUBLIC
  "${PROJECT_SOURCE_DIR}"
  "${PROJECT_SOURCE_DIR}/sdk"
  "${QKZ_GD_INCLUDE_DIR}")
# The Windows calls the plug-in makes come from the system there, and
# elsewhere from the platform layer of the program that loads it
# (platform/CMakeLists.txt), so the plug-in names no library for them.
if(WIN32)
  set(QKZ_PLUGIN_SYSTEM_LIBS gdi32)
else()
  set(QKZ_PLUGIN_SYSTEM_LIBS qkzplatform_headers)
endif()
target_link_libraries(qkz_plugin_objects PUBLIC qkz_ijg ${QKZ_PLUGIN_SYSTEM_LIBS})
target_compile_options(qkz_plugin_objects PRIVATE ${QKZ_WARNINGS})
set_target_properties(qkz_plugin_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  POSITION_INDEPENDENT_CODE ON)

add_library(qkzjpeg_plugin SHARED "${QKZ_PLUGIN_ENTRY}" $<TARGET_OBJECTS:qkz_plugin_objects>)
target_include_directories(qkzjpeg_plugin PRIVATE $<TARGET_PROPERTY:qkz_plugin_objects,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(qkzjpeg_plugin PRIVATE ${QKZ_WARNINGS})
set_target_properties(qkzjpeg_plugin PROPERTIES OUTPUT_NAME QKZJPEG CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The codec archive's symbols stay inside the plug-in.
target_link_libraries(qkzjpeg_plugin PRIVATE qkz_ijg ${QKZ_PLUGIN_SYSTEM_LIBS} "-Wl,--exclude-libs,ALL")
if(WIN32)
  # Visibility and version scripts mean nothing to the PE linker: the module
  # definition file names the one export. The compiler's runtime is linked in,
  # so that the library needs nothing beside the system's own.
  target_sources(qkzjpeg_plugin PRIVATE "${PROJECT_SOURCE_DIR}/cmake/plugin.def")
  set_target_properties(qkzjpeg_plugin PROPERTIES PREFIX "")
  target_link_options(qkzjpeg_plugin PRIVATE -static)
else()
  target_link_options(qkzjpeg_plugin PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.exports")
  set_property(TARGET qkzjpeg_plugin APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/plugin.exports")
endif()
# The C++ runtime is linked in on POSIX as on Windows, hidden with the codec
# (--exclude-libs): loading the plug-in then maps and relocates no C++
# library, which cost a small decode more than its own work. Nothing of C++
# crosses the plug-in's interface (plain calls and records, and no exception
# leaves either side), so the loading program may have a runtime of its own.
# The sanitizers' builds keep the shared runtime, whose allocation they watch.
if(NOT WIN32 AND NOT QKZ_SANITIZE AND NOT QKZ_SANITIZE_FUNCTION AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(qkzjpeg_plugin PRIVATE -static-libstdc++ -static-libgcc)
endif()
# Every name must be defined at link time, except on POSIX the platform calls
# the loading program provides: there a test (tests/frame/PluginLoadTest.cpp)
# checks that the plug-in imports nothing else from outside the system's
# libraries.
if(WIN32 AND NOT QKZ_SANITIZE AND NOT QKZ_SANITIZE_FUNCTION)
  target_link_options(qkzjpeg_plugin PRIVATE "-Wl,--no-undefined")
endif()
