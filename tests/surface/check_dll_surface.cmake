# Reads a DLL's export and import tables with objdump and fails on any
# difference from those of OrnwickJava.dll: the two entry points at ordinals
# 1 and 2 under the names that a JVM of that width looks up, an export
# directory named OrnwickJava.dll; imports of the functions listed below
# alone, from KERNEL32.dll, CRYPT32.dll and msvcrt.dll, so that the DLL loads on
# a bare Windows and any new import shows up here, in review; and no TLS
# directory, whose callbacks would run on every thread's start and end.
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<dll> -DWIDTH=<32|64> -P check_dll_surface.cmake
cmake_minimum_required(VERSION 3.25)
foreach(argument IN ITEMS OBJDUMP DLL WIDTH)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DDLL=<dll> -DWIDTH=<32|64> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()

set(expected_exports "")
set(ordinal 1)
foreach(method IN ITEMS CryptProtectData CryptUnprotectData)
  set(name "Java_com_quelbrin_ornwick_OrnwickJava_${method}")
  if(WIDTH EQUAL 32)
    # stdcall decoration: JNIEnv*, the class and the String, 4 bytes each.
    set(name "_${name}@12")
  endif()
  list(APPEND expected_exports "${ordinal} ${name}")
  math(EXPR ordinal "${ordinal} + 1")
endforeach()
set(expected_imports CRYPT32.dll KERNEL32.dll msvcrt.dll)
# Each as <DLL>!<function>: the sealing service, LocalFree for its buffers, and
# the C runtime functions that the codec and the bridge call.
set(expected_functions
  CRYPT32.dll!CryptProtectData CRYPT32.dll!CryptUnprotectData
  KERNEL32.dll!LocalFree
  msvcrt.dll!free msvcrt.dll!malloc msvcrt.dll!memcpy msvcrt.dll!strlen)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

# objdump lists every used slot of the export address table with its ordinal
# ("+base[n]"), so an export that has an ordinal but no name shows there too,
# and each named export as "[index] name", the index counting from the
# ordinal base.
set(directory_name "")
set(ordinal_base "")
set(ordinals "")
set(exports "")
set(imports "")
set(functions "")
set(tls_size "")
set(section "")
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
foreach(line IN LISTS lines)
  if(line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
    set(directory_name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Ordinal Base[ \t]+([0-9]+)$")
    set(ordinal_base "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Export Address Table -- Ordinal Base")
    set(section "addresses")
  elseif(section STREQUAL "addresses" AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] \\+base\\[ *([0-9]+)\\] ")
    list(APPEND ordinals "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "[Ordinal/Name Pointer] Table")
    set(section "names")
  elseif(section STREQUAL "names" AND line MATCHES "^[ \t]+\\[ *([0-9]+)\\] (.+)$")
    math(EXPR ordinal "${ordinal_base} + ${CMAKE_MATCH_1}")
    list(APPEND exports "${ordinal} ${CMAKE_MATCH_2}")
  elseif(line MATCHES "^Entry 9 [0-9a-fA-F]+ ([0-9a-fA-F]+) ")
    set(tls_size "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[ \t]+DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
    set(importing "${CMAKE_MATCH_1}")
    set(section "imports")
  elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +(.+)$")
    # "<hint-name table entry>\t <hint>  <name>"
    list(APPEND functions "${importing}!${CMAKE_MATCH_1}")
  elseif(line STREQUAL "")
    set(section "")
  endif()
endforeach()

set(problems "")
if(NOT directory_name STREQUAL "OrnwickJava.dll")
  list(APPEND problems "export directory named '${directory_name}', not 'OrnwickJava.dll'")
endif()
if(NOT tls_size MATCHES "^0+$")
  list(APPEND problems "a TLS directory (${tls_size} bytes): callbacks on every thread's start and end")
endif()
foreach(kind IN ITEMS export import function)
  foreach(found IN LISTS ${kind}s)
    if(NOT found IN_LIST expected_${kind}s)
      list(APPEND problems "unexpected ${kind}: ${found}")
    endif()
  endforeach()
  foreach(wanted IN LISTS expected_${kind}s)
    if(NOT wanted IN_LIST ${kind}s)
      list(APPEND problems "missing ${kind}: ${wanted}")
    endif()
  endforeach()
endforeach()
if(NOT ordinals STREQUAL "1;2")
  list(JOIN ordinals " " found_ordinals)
  list(APPEND problems "exported ordinals: ${found_ordinals}, not 1 2")
endif()

if(problems)
  list(JOIN problems "\n  " report)
  list(JOIN exports "\n  " export_list)
  list(JOIN functions "\n  " import_list)
  message(FATAL_ERROR "${DLL}:\n  ${report}\nexports:\n  ${export_list}\nimports:\n  ${import_list}")
endif()
message(STATUS "${DLL}: exports and imports as expected")
