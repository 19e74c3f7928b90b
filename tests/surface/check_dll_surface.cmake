# Reads a DLL's export and import tables with objdump and fails on any
# difference from those of OrnwickJava.dll: the two entry points at ordinals
# 1 and 2 under the names that a JVM of that width looks up, an export
# directory named OrnwickJava.dll; imports of the functions listed below
# alone, from KERNEL32.dll, CRYPT32.dll and msvcrt.dll, so that the DLL loads on
# a bare Windows and any new import shows up here, in review; no TLS
# directory, whose callbacks would run on every thread's start and end; the
# codec's tables and the sealing description in read-only sections, where no
# stray write can change them and no scanner flags them; a header stripped
# clean, with no COFF symbol or string table; and, at 32 bits, NO_SEH, since
# the DLL registers no exception handlers.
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

# Each constant as <name>=<its first bytes, in hex>, found in the image by
# its bytes, since the DLL keeps no symbols: the alphabet, the encoder's
# pairs ("AAABAC..."), the decode table from "+" (62) to "9" (61), the
# decoder's first shifted table from "B" (1 << 2) on, and the description
# that protect.cpp hands CryptProtectData ("W2KDummy", UTF-16).
string(HEX "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/" alphabet)
string(HEX "AAABACADAEAFAGAHAIAJAKALAMANAOAP" pairs)
string(HEX "W2KDummy" description)
string(REGEX REPLACE "(..)" "\\100" description "${description}")
set(constants
  Base64Alphabet=${alphabet}
  Base64EncodePairs=${pairs}
  Base64DecodeTable=3e0000003f3435363738393a3b3c3d
  Base64DecodeShifted=04000000080000000c000000100000001400000018000000
  strDescription=${description}0000)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()
execute_process(COMMAND "${OBJDUMP}" -h "${DLL}" OUTPUT_VARIABLE section_dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${DLL} failed: ${status}")
endif()

# read_number(<offset> <count> <out>): the little-endian number of <count>
# bytes at <offset> of the DLL.
function(read_number offset count out)
  file(READ "${DLL}" bytes OFFSET ${offset} LIMIT ${count} HEX)
  string(REGEX REPLACE "(..)" "\\1;" bytes "${bytes}")
  list(REVERSE bytes)
  list(JOIN bytes "" digits)
  math(EXPR number "0x${digits}")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

# find_bytes(<hex> <out>): the file offset where the bytes <hex> first stand
# in the DLL, or -1.
file(READ "${DLL}" image HEX)
function(find_bytes hex out)
  set(rest "${image}")
  set(skipped 0)
  while(TRUE)
    string(FIND "${rest}" "${hex}" at)
    if(at EQUAL -1)
      set(${out} -1 PARENT_SCOPE)
      return()
    endif()
    math(EXPR odd "${at} % 2")
    if(NOT odd)
      # A match on a byte's boundary, not one that starts in a byte's middle.
      math(EXPR offset "(${skipped} + ${at}) / 2")
      set(${out} ${offset} PARENT_SCOPE)
      return()
    endif()
    math(EXPR at "${at} + 1")
    math(EXPR skipped "${skipped} + ${at}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
endfunction()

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

# "Idx Name Size VMA LMA File-off Algn", then a line of flags.
set(sections "")
string(REPLACE "\n" ";" section_lines "${section_dump}")
foreach(line IN LISTS section_lines)
  if(line MATCHES "^ +[0-9]+ ([^ ]+) +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) +2\\*\\*")
    set(section_name "${CMAKE_MATCH_1}")
    math(EXPR section_size "0x${CMAKE_MATCH_2}")
    math(EXPR section_start "0x${CMAKE_MATCH_3}")
    list(APPEND sections "${section_name}")
  elseif(line MATCHES "^ +([A-Z_, ]+)$" AND section_name)
    set(flags_${section_name} "${CMAKE_MATCH_1}")
    set(start_${section_name} ${section_start})
    math(EXPR end_${section_name} "${section_start} + ${section_size}")
    set(section_name "")
  endif()
endforeach()

set(problems "")
# The COFF header (after "PE\0\0", at the offset that the DOS header keeps
# at 0x3c): Machine, NumberOfSections, TimeDateStamp, PointerToSymbolTable,
# NumberOfSymbols. Windows reads neither table of an image; GNU tools keep
# the string table for section names longer than eight characters.
read_number(60 4 pe_header)
math(EXPR symbol_table_field "${pe_header} + 12")
read_number(${symbol_table_field} 4 symbol_table)
math(EXPR symbol_count_field "${pe_header} + 16")
read_number(${symbol_count_field} 4 symbol_count)
if(NOT symbol_table EQUAL 0 OR NOT symbol_count EQUAL 0)
  math(EXPR symbol_table "${symbol_table}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND problems "a COFF symbol table in the header (PointerToSymbolTable ${symbol_table}, NumberOfSymbols ${symbol_count})")
endif()
set(long_names "")
foreach(section IN LISTS sections)
  string(LENGTH "${section}" length)
  if(length GREATER 8 OR section MATCHES "^/")
    list(APPEND long_names "${section}")
  endif()
endforeach()
if(long_names)
  list(JOIN long_names " " long_names)
  list(APPEND problems "section names longer than 8 characters, kept in the COFF string table: ${long_names}")
endif()

foreach(constant IN LISTS constants)
  string(REGEX MATCH "^([^=]+)=(.+)$" ignored "${constant}")
  set(name "${CMAKE_MATCH_1}")
  find_bytes("${CMAKE_MATCH_2}" offset)
  set(holder "")
  foreach(section IN LISTS sections)
    if(offset GREATER_EQUAL start_${section} AND offset LESS end_${section})
      set(holder "${section}")
    endif()
  endforeach()
  if(offset EQUAL -1)
    list(APPEND problems "${name} not found in the image")
  elseif(NOT holder)
    list(APPEND problems "${name} outside every section")
  elseif(NOT flags_${holder} MATCHES "READONLY")
    list(APPEND problems "${name} in writable section ${holder}")
  endif()
endforeach()

if(WIDTH EQUAL 32)
  string(REGEX MATCH "\nDllCharacteristics[ \t]+([0-9a-fA-F]+)" ignored "${dump}")
  math(EXPR no_seh "0x${CMAKE_MATCH_1} & 0x400")
  if(NOT no_seh)
    list(APPEND problems "DllCharacteristics 0x${CMAKE_MATCH_1} without NO_SEH (0x400)")
  endif()
endif()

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
message(STATUS "${DLL}: exports, imports, sections and header as expected")
