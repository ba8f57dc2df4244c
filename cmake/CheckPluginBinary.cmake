# yd2010.so must export get_providers and must not need our host library:
# a plug-in takes its framework symbols from the process that loads it.
# It must also be an object that the target's loader opens: a cross build that
# quietly used the build machine's compiler, or the wrong float ABI, would
# pass every other check and fail only on the controller.
execute_process(COMMAND ${READELF} -h ${PLUGIN} OUTPUT_VARIABLE header RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -h ${PLUGIN} failed")
endif()
foreach(field Class Machine Flags)
  string(TOUPPER "ELF_${field}" expected)
  set(expected "${${expected}}")
  # readelf lists a field's items separated by ", "; one of them must be the expected one.
  if(NOT expected STREQUAL "" AND NOT header MATCHES "\n *${field}: +([^\n]*, )?${expected}(,|\n)")
    message(FATAL_ERROR "${PLUGIN} is not built for this target (${field} should show ${expected}):\n${header}")
  endif()
endforeach()
execute_process(COMMAND ${READELF} -d ${PLUGIN} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PLUGIN} failed")
endif()
if(dynamic MATCHES "NEEDED[^\n]*libydhost")
  message(FATAL_ERROR "${PLUGIN} has a DT_NEEDED entry on libydhost:\n${dynamic}")
endif()
execute_process(COMMAND ${READELF} --dyn-syms -W ${PLUGIN} OUTPUT_VARIABLE syms)
if(NOT syms MATCHES "FUNC +GLOBAL +DEFAULT +[0-9]+ get_providers\n")
  message(FATAL_ERROR "${PLUGIN} does not export get_providers as a defined global function:\n${syms}")
endif()
if(NOT syms MATCHES "UND[^\n]*_ZN10SMDVDevice6SendSPEiPKhjb")
  message(FATAL_ERROR "${PLUGIN} should take SMDVDevice::SendSP from its host, not define it")
endif()
string(STRIP "${ELF_CLASS} ${ELF_MACHINE} ${ELF_FLAGS}" built_for)
message(STATUS "${PLUGIN}: ${built_for}, exports get_providers, needs no host library")
