# Fails unless the library exports the two JNI entry points and nothing else,
# links no library but those NEEDED lists, and asks for no glibc symbol
# version newer than NEWEST_GLIBC: the oldest glibc it loads with.
#   cmake -DLIBRARY=<path> -DNM=<nm> -DREADELF=<readelf> "-DNEEDED=<library>;..." -DNEWEST_GLIBC=<x.y>
#         -P check_library_surface.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS LIBRARY NM READELF NEEDED NEWEST_GLIBC)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} not given")
  endif()
endforeach()

set(expected_exports
  Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData
  Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData)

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
  if(NOT library IN_LIST NEEDED)
    message(FATAL_ERROR "${LIBRARY} links ${library}; allowed: ${NEEDED}")
  endif()
endforeach()

# The versions it needs, as "Name: GLIBC_2.14  Flags: ..." lines.
execute_process(COMMAND "${READELF}" --version-info "${LIBRARY}"
  OUTPUT_VARIABLE versions RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} --version-info failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" glibc_versions "${versions}")
set(newest "")
foreach(version IN LISTS glibc_versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(version VERSION_GREATER newest)
    set(newest "${version}")
  endif()
endforeach()
if(newest VERSION_GREATER NEWEST_GLIBC)
  string(REGEX MATCHALL "[^\n]*GLIBC_${newest}[^\n]*" users "${versions}")
  message(FATAL_ERROR "${LIBRARY} needs glibc ${newest}, newer than ${NEWEST_GLIBC}")
endif()
message(STATUS "exports: ${exports}; needs: ${needed_lines}; glibc ${newest}")
