# vh_library(NAME DEPS...)
# Builds every .cpp of the calling folder (and of its posix/ or win32/ folder,
# whichever matches the target) into the static library NAME. New files are
# picked up at the next build.
if(WIN32)
  set(VH_PLATFORM_DIR win32)
else()
  set(VH_PLATFORM_DIR posix)
endif()
function(vh_library name)
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${VH_PLATFORM_DIR}/*.cpp)
  if(NOT _sources)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "// empty component\n")
    set(_sources ${_stub})
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# How the tests of a GoogleTest program are listed. A Windows program lists
# them under wine when ctest runs (in the prefix of that run, which may have
# to be made first), not while it is built.
if(CMAKE_CROSSCOMPILING)
  set(VH_TEST_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
else()
  set(VH_TEST_DISCOVERY DISCOVERY_TIMEOUT 60)
endif()

# vh_unit_tests(NAME DIR DEPS...)
# One GoogleTest executable from every *_test.cpp of DIR.
function(vh_unit_tests name dir)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARGN} vh_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} ${VH_TEST_DISCOVERY}
                       PROPERTIES LABELS "unit" ENVIRONMENT "VH_BUILD_DIR=${CMAKE_BINARY_DIR};VH_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
