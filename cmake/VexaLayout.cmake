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
