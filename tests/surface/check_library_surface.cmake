# Fails unless the library exports the two JNI entry points and nothing else,
# and links nothing beyond the C and C++ runtimes and the loader.
#   cmake -DLIBRARY=<path> -DNM=<nm> -DREADELF=<readelf> -P check_library_surface.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS LIBRARY NM READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} not given")
  endif()
endforeach()

set(expected_exports
  Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData
  Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData)
set(allowed_needed
  libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 ld-linux-x86-64.so.2 ld-linux.so.2 ld-linux-aarch64.so.1)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
# Lines are "address type name"; keep the names.
string(REGEX REPLACE "[^\n]* ([^ \n]+)(\n|$)" "\\1;" exports "${symbols}")
list(FILTER exports EXCLUDE REGEX "^$")
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "${LIBRARY} exports:\n${symbols}\nexpected only: ${expected_exports}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}"
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${dynamic}")
if(NOT needed_lines)
  message(FATAL_ERROR "no NEEDED entries read from ${LIBRARY}:\n${dynamic}")
endif()
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${line}")
  if(NOT library IN_LIST allowed_needed)
    message(FATAL_ERROR "${LIBRARY} links ${library}; allowed: ${allowed_needed}")
  endif()
endforeach()
message(STATUS "exports: ${exports}; needs: ${needed_lines}")
