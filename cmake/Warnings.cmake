# Warnings as errors are the project's own checks (scripts/test.sh and the
# other scripts turn them on); a user's or a distribution's build, with a
# compiler the project never met, keeps building when that compiler warns.
option(YD_WERROR "treat warnings in our own code as errors" OFF)
add_library(yd_warnings INTERFACE)
target_compile_options(yd_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Woverloaded-virtual $<$<BOOL:${YD_WERROR}>:-Werror>)
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity build every source but the generated one counts as a header
  # to GCC, which then takes a coroutine's frame, typed in its own file's
  # anonymous namespace, for a header's type leaking its linkage.
  target_compile_options(yd_warnings INTERFACE -Wno-subobject-linkage)
endif()
