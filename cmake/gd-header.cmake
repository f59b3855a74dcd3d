# libgd's public header, for the layout of the console hosts' image structure
# (gdImage: pixels, tpixels, trueColor). For Windows the header of the build
# machine's libgd is staged alone into the build folder, so that the cross
# compiler sees it without the machine's other headers; no libgd library is
# linked there.
if(WIN32)
  find_path(QKZ_GD_SYSTEM_INCLUDE_DIR gd.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(QKZ_GD_INCLUDE_DIR "${CMAKE_BINARY_DIR}/gd-include")
  foreach(h gd.h gd_io.h gdfx.h)
    configure_file("${QKZ_GD_SYSTEM_INCLUDE_DIR}/${h}" "${QKZ_GD_INCLUDE_DIR}/${h}" COPYONLY)
  endforeach()
else()
  find_path(QKZ_GD_INCLUDE_DIR gd.h REQUIRED)
endif()
