# Sanitizer builds. AddressSanitizer with UndefinedBehaviorSanitizer, or ThreadSanitizer: the two
# runtimes cannot share a process. BRENVALE_SANITIZED tells the tests that a sanitizer runtime is
# loaded, as it changes how dlopen finds libraries (see tests/d2xx).
if(BRENVALE_SANITIZE AND BRENVALE_TSAN)
  message(FATAL_ERROR "BRENVALE_SANITIZE and BRENVALE_TSAN cannot be on together")
endif()

if(BRENVALE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer slows code five- to fifteenfold; -O1 keeps the tests inside their time limits
# while leaving stacks readable (-g1: line tables are all a report's stacks need).
if(BRENVALE_TSAN)
  add_compile_options(-fsanitize=thread -O1 -g1 -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(BRENVALE_SANITIZE OR BRENVALE_TSAN)
  set(BRENVALE_SANITIZED ON)
else()
  set(BRENVALE_SANITIZED OFF)
endif()
