option(YD_WERROR "treat warnings in our own code as errors" ON)
add_library(yd_warnings INTERFACE)
target_compile_options(yd_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Woverloaded-virtual $<$<BOOL:${YD_WERROR}>:-Werror>)
