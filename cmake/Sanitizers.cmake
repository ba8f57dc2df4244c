# YD_SANITIZE: a comma-separated list for -fsanitize (address,undefined or thread).
set(YD_SANITIZE "" CACHE STRING "sanitizers to build with, as for -fsanitize")
if(YD_SANITIZE)
  add_compile_options(-fsanitize=${YD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${YD_SANITIZE})
  # Clang 14's function-type check cannot place its data beside a
  # coroutine's split parts ("Cannot represent a difference across
  # sections"); GCC has no such check, so both builds check the same.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND YD_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
