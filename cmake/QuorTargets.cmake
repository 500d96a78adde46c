# Helpers that keep every folder's CMakeLists.txt a few lines long.
#
# quor_library(<target> DEPS <targets...>)
#   A static library of every .cpp in the calling folder; headers are included
#   as "folder/Name.h" from src/.
# quor_test_suite(<folder-label> DEPS <targets...>)
#   One GoogleTest executable of every .cpp in the calling folder, registered
#   with ctest and labelled with the folder. Suites whose name ends in "Threads"
#   are labelled "<folder>-threads" (so "ctest -L <folder>" still selects them);
#   the test command runs every label matching "threads" again under
#   ThreadSanitizer.

function(quor_library target)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_src)
    add_library(${target} STATIC ${_src})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${Q_DEPS})
  else()
    # A folder with headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${Q_DEPS})
  endif()
endfunction()

function(quor_test_suite label)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _src)
    return()
  endif()
  set(_exe test_${label})
  add_executable(${_exe} ${_src})
  target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # GoogleTest's assertion macros inside an unbraced for/if trip this warning.
  target_compile_options(${_exe} PRIVATE -Wno-dangling-else)
  target_link_libraries(${_exe} PRIVATE ${Q_DEPS} quor_testsupport GTest::gmock)
  target_compile_definitions(${_exe} PRIVATE
    QUOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUOR_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${_exe} TEST_FILTER "-*Threads.*"
    PROPERTIES LABELS "${label}" DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${_exe} TEST_FILTER "*Threads.*"
    PROPERTIES LABELS "${label}-threads" DISCOVERY_TIMEOUT 60)
endfunction()
