# YD_SANITIZE: a comma-separated list for -fsanitize (address,undefined or thread).
set(YD_SANITIZE "" CACHE STRING "sanitizers to build with, as for -fsanitize")
if(YD_SANITIZE)
  add_compile_options(-fsanitize=${YD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${YD_SANITIZE})
endif()
