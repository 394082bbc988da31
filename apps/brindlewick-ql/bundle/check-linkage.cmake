# cmake -DEXECUTABLE=PATH [-DOTOOL=otool] -P check-linkage.cmake
# Fails when a signed extension would load a library from outside the system:
# the hardened runtime refuses libraries signed by others, so third-party code
# (the PNG decoder, the inflater) must be linked in statically.
cmake_minimum_required(VERSION 3.25)
if(NOT OTOOL)
  set(OTOOL otool)
endif()
execute_process(COMMAND "${OTOOL}" -L "${EXECUTABLE}" OUTPUT_VARIABLE _libs RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${OTOOL} -L failed on ${EXECUTABLE}")
endif()
string(REPLACE "\n" ";" _lines "${_libs}")
list(REMOVE_AT _lines 0)  # the executable's own name
foreach(_line IN LISTS _lines)
  string(STRIP "${_line}" _line)
  if(_line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^(/System/Library/|/usr/lib/)")
    message(FATAL_ERROR "${EXECUTABLE} loads a library from outside the system: ${_line}\n"
                        "Link the third-party libraries statically.")
  endif()
endforeach()
