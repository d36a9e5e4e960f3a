# Install-time step of a stripped install: removes the .comment and .note sections, which hold
# only the names of the compiler and toolchain, from every ELF file installed so far, as Debian's
# own packages are stripped (dh_strip). The install rules' strip keeps them.
# Needs BRENVALE_OBJCOPY (objcopy's path); runs inside the install script, which lists what it
# has installed in CMAKE_INSTALL_MANIFEST_FILES.
if(NOT CMAKE_INSTALL_DO_STRIP)
  return()
endif()
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  set(path "$ENV{DESTDIR}${installed}")
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")  # "\x7fELF"
    execute_process(COMMAND "${BRENVALE_OBJCOPY}" --remove-section=.comment --remove-section=.note
                            "${path}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "objcopy could not remove the comment sections of ${path}")
    endif()
  endif()
endforeach()
