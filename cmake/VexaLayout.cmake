# How the tree finds its parts: every folder with its own CMakeLists.txt is added, so a new
# component or area needs no edit anywhere else.

# vexa_add_area_subdirectories([<folder>]): adds each sub-folder of <folder> (default: the
# calling folder) that has a CMakeLists.txt, in name order.
function(vexa_add_area_subdirectories)
  set(parent ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(parent ${ARGV0})
  endif()
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${parent}/*)
  list(SORT areas)
  foreach(area IN LISTS areas)
    if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()

# vexa_component(<target> [DEPS ...] [PRIVATE_DEPS ...] [TEST_LIBS ...])
# The shape every domain component shares: a library of src/*.cc and src/storage/*.cc with its
# public headers under include/; an interface target <target>_testing for the fixtures under
# tests/support (other components' tests may use them); one test program <target>_tests of
# tests/*_test.cc, which finds its fixture files under VEXA_TEST_DATA_DIR (tests/data). DEPS are the components (and system libraries) it stands on: the map's
# arrows, checked by the architecture test.
function(vexa_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/src/storage/*.cc)
  add_library(${name} ${sources})
  target_include_directories(${name} PUBLIC include PRIVATE src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set(test_libs ${name} ${ARG_TEST_LIBS})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
    add_library(${name}_testing INTERFACE)
    target_include_directories(${name}_testing INTERFACE tests/support)
    target_link_libraries(${name}_testing INTERFACE ${name} ${ARG_TEST_LIBS} GTest::gtest)
    list(APPEND test_libs ${name}_testing)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  if(tests)
    vexa_add_gtest(${name}_tests SOURCES ${tests} LIBS ${test_libs})
    # Fixture files are found by this absolute folder, not by __FILE__: a compiler cache may
    # compile sources by relative paths.
    target_compile_definitions(${name}_tests PRIVATE
      VEXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  endif()
endfunction()
