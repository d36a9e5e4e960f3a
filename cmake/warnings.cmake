# Warnings for our own targets; call brenvale_warnings(target) on each.
function(brenvale_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion)
  if(BRENVALE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
