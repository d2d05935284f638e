# Fails unless LIB needs no other library and leaves no symbol for the
# dynamic linker to resolve: no NEEDED entry in its dynamic section and no
# undefined dynamic symbol.
foreach(tool READELF NM)
  if(NOT ${tool})
    string(TOLOWER ${tool} ${tool})
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dyn}")
if(needed)
  list(JOIN needed "\n  " needed)
  message(FATAL_ERROR "${LIB} needs other libraries:\n  ${needed}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE undef RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(STRIP "${undef}" undef)
if(NOT undef STREQUAL "")
  message(FATAL_ERROR "${LIB} has undefined symbols:\n${undef}")
endif()
