# Adds every subfolder of the current folder that has a CMakeLists.txt: sim/, usb/, tools/,
# tests/ and bench/ hold one piece per subfolder.
function(brenvale_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
