# qkz_add_gtest(NAME sources... [LIBS libs...] [CORE])
# A GoogleTest binary run by CTest. Every test links the replacement host and
# knows where the plug-in is (QKZ_PLUGIN_PATH) and the test plug-in
# (QKZ_TESTPLUGIN_PATH). CORE links the plug-in's objects into the test itself,
# entry point included, for tests of internal routines and of the plug-in run
# in the test's own process.
# The tests' system layer (tests/support/TestSystem.h), by platform.
if(WIN32)
  file(GLOB test_system_sources "${PROJECT_SOURCE_DIR}/tests/support/windows/*.cpp")
else()
  file(GLOB test_system_sources "${PROJECT_SOURCE_DIR}/tests/support/posix/*.cpp")
endif()
add_library(qkz_test_system STATIC ${test_system_sources})
target_include_directories(qkz_test_system PUBLIC "${PROJECT_SOURCE_DIR}/tests/support")
target_include_directories(qkz_test_system PRIVATE "${PROJECT_SOURCE_DIR}/host/include")
target_compile_options(qkz_test_system PRIVATE ${QKZ_WARNINGS})
if(WIN32)
  # A shell command that cannot run there fails the calling test.
  target_link_libraries(qkz_test_system PRIVATE psapi GTest::gtest)
else()
  target_link_libraries(qkz_test_system PRIVATE qkzplatform)
endif()

# QKZ_PROGRAM_LAUNCHER: the shell words that start a program of this build
# from a test (empty, or the emulator of a build for another processor; the
# Windows build's tests start no programs of theirs through a shell).
set(QKZ_PROGRAM_LAUNCHER "")
if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
  foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND QKZ_PROGRAM_LAUNCHER "'${word}' ")
  endforeach()
endif()

function(qkz_add_gtest name)
  cmake_parse_arguments(T "CORE" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE qkzhost qkz_test_system GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_options(${name} PRIVATE ${QKZ_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_definitions(${name} PRIVATE
    QKZ_PLUGIN_PATH="$<TARGET_FILE:qkzjpeg_plugin>"
    QKZ_TESTPLUGIN_PATH="$<TARGET_FILE:qkz_testplugin>"
    QKZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} qkzjpeg_plugin qkz_testplugin)
  if(T_CORE)
    target_sources(${name} PRIVATE "${QKZ_PLUGIN_ENTRY}")
    target_link_libraries(${name} PRIVATE qkz_plugin_objects qkz_ijg)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
