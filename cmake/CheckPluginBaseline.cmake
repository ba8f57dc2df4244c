# Run after yd2010.so is linked: what it needs of the controller's runtime,
# listed and held against the oldest userland the plug-in supports. A symbol
# version above it means a controller's loader refuses the plug-in with
# "version `GLIBCXX_3.4.29' not found", which no test on the build machine
# shows.
#
#   cmake -DPLUGIN=yd2010.so -DREADELF=readelf -DBASELINE_GLIBC=2.31
#         -DBASELINE_GLIBCXX=3.4.28 -DBASELINE_CXXABI=1.3.12
#         "-DBASELINE_NEEDED=libc.so.6;..." [-DEXTRA_NEEDED=regex] -P CheckPluginBaseline.cmake
foreach(var PLUGIN READELF BASELINE_GLIBC BASELINE_GLIBCXX BASELINE_CXXABI BASELINE_NEEDED)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "CheckPluginBaseline.cmake: ${var} is not set")
  endif()
endforeach()
get_filename_component(name ${PLUGIN} NAME)

execute_process(COMMAND ${READELF} -d -V --dyn-syms -W ${PLUGIN}
  OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${PLUGIN}")
endif()

set(faults "")

# The libraries the loader must find on the controller.
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${elf}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" lib "${line}")
  list(APPEND needed ${lib})
  list(FIND BASELINE_NEEDED ${lib} known)
  if(known EQUAL -1 AND NOT (EXTRA_NEEDED AND lib MATCHES "${EXTRA_NEEDED}"))
    string(APPEND faults "\n  DT_NEEDED ${lib}: not among the baseline's libraries (${BASELINE_NEEDED})")
  endif()
endforeach()

# The highest version of each runtime's symbols, from the version needs.
set(summary "")
foreach(runtime GLIBC GLIBCXX CXXABI)
  string(REGEX MATCHALL "Name: ${runtime}_[0-9.]+" names "${elf}")
  set(highest "")
  foreach(entry IN LISTS names)
    string(REGEX REPLACE "Name: ${runtime}_" "" version "${entry}")
    if(highest STREQUAL "" OR version VERSION_GREATER highest)
      set(highest ${version})
    endif()
  endforeach()
  if(highest STREQUAL "")
    string(APPEND summary " ${runtime} -")
    continue()
  endif()
  string(APPEND summary " ${runtime}_${highest}")
  if(highest VERSION_GREATER BASELINE_${runtime})
    # Name the symbols that need more than the baseline has.
    string(REGEX MATCHALL "[^ \n]+@${runtime}_[0-9.]+" symbols "${elf}")
    list(REMOVE_DUPLICATES symbols)
    foreach(symbol IN LISTS symbols)
      string(REGEX REPLACE ".*@${runtime}_" "" version "${symbol}")
      if(version VERSION_GREATER BASELINE_${runtime})
        string(APPEND faults "\n  ${symbol}: above the baseline's ${runtime}_${BASELINE_${runtime}}")
      endif()
    endforeach()
  endif()
endforeach()

list(JOIN needed " " needed_text)
if(faults)
  message(FATAL_ERROR "${name} needs more than the oldest supported controller has"
    " (glibc ${BASELINE_GLIBC}, GLIBCXX_${BASELINE_GLIBCXX}, CXXABI_${BASELINE_CXXABI}):${faults}\n"
    "Give the code a form the baseline's runtime has (plugin/older_runtimes.cpp holds what the"
    " compiler's own headers reach for), or raise YD_BASELINE_* once no controller runs the old userland.")
endif()
message(STATUS "${name} needs:${summary}; DT_NEEDED ${needed_text}: within the baseline")
