# Fails unless the library exports the two JNI entry points and JNI_OnUnload
# and nothing else, links no library but those NEEDED lists, asks for no
# glibc symbol version newer than NEWEST_GLIBC (the oldest glibc it loads
# with), and can be unloaded: not marked NODELETE (as unique symbols would
# make it) and not calling __cxa_thread_atexit_impl, through which glibc
# holds a library until every thread that had a thread_local of it ends.
#   cmake -DLIBRARY=<path> -DNM=<nm> -DREADELF=<readelf> "-DNEEDED=<library>;..." -DNEWEST_GLIBC=<x.y>
#         -P check_library_surface.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS LIBRARY NM READELF NEEDED NEWEST_GLIBC)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} not given")
  endif()
endforeach()

set(expected_exports
  JNI_OnUnload
  Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData
  Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData)

# run(<variable> <command>...): its output, or the end of the check.
function(run variable)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN} failed: ${failed}")
  endif()
  set(${variable} "${output}" PARENT_SCOPE)
endfunction()
set(problems "")

run(symbols "${NM}" -D --defined-only "${LIBRARY}")
# Lines are "address type name"; keep the names.
string(REGEX REPLACE "[^\n]* ([^ \n]+)(\n|$)" "\\1;" exports "${symbols}")
list(FILTER exports EXCLUDE REGEX "^$")
list(SORT exports)
list(JOIN exports " " export_list)
if(NOT exports STREQUAL expected_exports)
  list(APPEND problems "exports ${export_list}, not the two entry points and JNI_OnUnload alone")
endif()

run(undefined "${NM}" -D --undefined-only "${LIBRARY}")
foreach(pin IN ITEMS __cxa_thread_atexit_impl __cxa_thread_atexit)
  if(undefined MATCHES " ${pin}(@|\n|$)")
    list(APPEND problems "calls ${pin}, so it can't be unloaded while a thread that called it lives")
  endif()
endforeach()

run(dynamic "${READELF}" -d "${LIBRARY}")
if(dynamic MATCHES "FLAGS_1[^\n]*NODELETE")
  list(APPEND problems "is marked NODELETE, so it is never unloaded")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed_lines "${dynamic}")
if(NOT needed_lines)
  list(APPEND problems "no NEEDED entries read:\n${dynamic}")
endif()
set(needs "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${line}")
  list(APPEND needs "${library}")
  if(NOT library IN_LIST NEEDED)
    list(APPEND problems "links ${library}; allowed: ${NEEDED}")
  endif()
endforeach()

# The versions it needs, as "Name: GLIBC_2.14  Flags: ..." lines.
run(versions "${READELF}" --version-info "${LIBRARY}")
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" glibc_versions "${versions}")
set(newest "")
foreach(version IN LISTS glibc_versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(version VERSION_GREATER newest)
    set(newest "${version}")
  endif()
endforeach()
if(newest VERSION_GREATER NEWEST_GLIBC)
  list(APPEND problems "needs glibc ${newest}, newer than ${NEWEST_GLIBC}")
endif()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${LIBRARY}:\n  ${report}")
endif()
list(JOIN needs " " need_list)
message(STATUS "${LIBRARY}: exports ${export_list}; needs ${need_list}, glibc ${newest}")
