# Reads a DLL's header, export and import tables, sections and unwind data
# with LLVM's objdump and readobj (GNU objdump doesn't read an arm64 PE), and
# fails on any difference from those of OrnwickJava.dll: the two entry
# points at ordinals 1 and 2 under the names that a JVM of that width looks
# up, an export directory named OrnwickJava.dll; imports of the functions
# listed below alone, from KERNEL32.dll, CRYPT32.dll and msvcrt.dll, so that
# the DLL loads on a bare Windows and any new import shows up here, in
# review; no TLS directory, whose callbacks would run on every thread's start
# and end; the codec's tables and the sealing description in read-only
# sections, where no stray write can change them and no scanner flags them;
# a header stripped clean, with no COFF symbol or string table; ASLR
# (DYNAMIC_BASE, and at 64 bits HIGH_ENTROPY_VA) and NX_COMPAT; at 32 bits
# NO_SEH, since the DLL registers no exception handlers; the subsystem and
# OS versions of the oldest Windows it serves, WINDOWS; and at 64 bits
# every function that makes a stack frame (moves the stack pointer, or
# pushes or stores onto the stack below it) covered by .pdata, without which
# Windows can't unwind through it: a debugger's stack trace, a crash dump, an
# exception raised by a JVM's handler. The functions are those of the COFF
# symbol table in SYMBOLS (the debug file of a stripped DLL). 32-bit Windows
# has no unwind table: its unwinding walks frames (and the SEH chain, which
# NO_SEH says the DLL never joins).
#
#   cmake -DOBJDUMP=<llvm-objdump> -DREADOBJ=<llvm-readobj> -DDLL=<dll> -DSYMBOLS=<file> -DWIDTH=<32|64>
#         -DWINDOWS=<major.minor> -P check_dll_surface.cmake
cmake_minimum_required(VERSION 3.25)
foreach(argument IN ITEMS OBJDUMP READOBJ DLL SYMBOLS WIDTH WINDOWS)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=<llvm-objdump> -DREADOBJ=<llvm-readobj> -DDLL=<dll> -DSYMBOLS=<file> "
                        "-DWIDTH=<32|64> -DWINDOWS=<major.minor> -P ${CMAKE_SCRIPT_MODE_FILE}")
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

# run(<out> <command>...): the output of a command that must succeed.
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed: ${status}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# lines(<out> <text>): the text's lines as a list. A list's element keeps
# the semicolons within square brackets, with which llvm-readobj opens its
# blocks, so those go first.
function(lines out text)
  string(REGEX REPLACE "[][;]" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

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

# The header and the import table, as objdump -p prints them.
run(dump "${OBJDUMP}" -p "${DLL}")
set(imports "")
set(functions "")
set(tls_size "")
set(section "")
lines(dump_lines "${dump}")
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^Entry 9 [0-9a-fA-F]+ ([0-9a-fA-F]+) ")
    set(tls_size "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Entry 0 0*([0-9a-fA-F]+) ")
    math(EXPR directory_rva "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ImageBase[ \t]+([0-9a-fA-F]+)$")
    math(EXPR image_base "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[ \t]+DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
    set(importing "${CMAKE_MATCH_1}")
    set(section "imports")
  elseif(section STREQUAL "imports" AND line MATCHES "^ +[0-9]+  ([^ ]+)$")
    # "<hint>  <name>"
    list(APPEND functions "${importing}!${CMAKE_MATCH_1}")
  elseif(line STREQUAL "")
    set(section "")
  endif()
endforeach()

# The sections (a block each, its flags one a line) and the exports (a
# block each: the ordinal, then the name when it has one).
run(readobj_dump "${READOBJ}" --sections --coff-exports "${DLL}")
set(sections "")
set(ordinals "")
set(exports "")
lines(readobj_lines "${readobj_dump}")
foreach(line IN LISTS readobj_lines)
  if(line MATCHES "^    Name: ([^ ]+)")
    set(section_name "${CMAKE_MATCH_1}")
    list(APPEND sections "${section_name}")
    set(flags_${section_name} "READONLY")
  elseif(line MATCHES "^    VirtualAddress: 0x([0-9A-F]+)$")
    math(EXPR address_${section_name} "0x${CMAKE_MATCH_1}")
  elseif(line MATCHES "^    RawDataSize: ([0-9]+)$")
    set(size_${section_name} ${CMAKE_MATCH_1})
  elseif(line MATCHES "^    PointerToRawData: 0x([0-9A-F]+)$")
    math(EXPR start_${section_name} "0x${CMAKE_MATCH_1}")
    math(EXPR end_${section_name} "${start_${section_name}} + ${size_${section_name}}")
  elseif(line MATCHES "IMAGE_SCN_MEM_WRITE")
    set(flags_${section_name} "WRITABLE")
  elseif(line MATCHES "^  Ordinal: ([0-9]+)$")
    set(export_ordinal ${CMAKE_MATCH_1})
    list(APPEND ordinals ${export_ordinal})
  elseif(line MATCHES "^  Name: (.+)$")
    list(APPEND exports "${export_ordinal} ${CMAKE_MATCH_1}")
  endif()
endforeach()

# file_offset(<rva> <out>): where the byte at <rva> stands in the file, or -1.
function(file_offset rva out)
  set(${out} -1 PARENT_SCOPE)
  foreach(section IN LISTS sections)
    math(EXPR section_end "${address_${section}} + ${size_${section}}")
    if(rva GREATER_EQUAL address_${section} AND rva LESS section_end)
      math(EXPR offset "${rva} - ${address_${section}} + ${start_${section}}")
      set(${out} ${offset} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The export directory's name: an RVA 12 bytes into the directory.
set(directory_name "")
file_offset(${directory_rva} directory_offset)
if(directory_offset GREATER_EQUAL 0)
  math(EXPR name_field "${directory_offset} + 12")
  read_number(${name_field} 4 name_rva)
  file_offset(${name_rva} name_offset)
  if(name_offset GREATER_EQUAL 0)
    file(READ "${DLL}" name_bytes OFFSET ${name_offset} LIMIT 64 HEX)
    string(REGEX REPLACE "(..)" "\\1;" name_bytes "${name_bytes}")
    foreach(byte IN LISTS name_bytes)
      if(byte STREQUAL "00")
        break()
      endif()
      math(EXPR code "0x${byte}")
      string(ASCII ${code} character)
      string(APPEND directory_name "${character}")
    endforeach()
  endif()
endif()

set(problems "")
# The COFF header (after "PE\0\0", at the offset that the DOS header keeps
# at 0x3c): Machine, NumberOfSections, TimeDateStamp, PointerToSymbolTable,
# NumberOfSymbols. Windows reads neither table of an image; the tools keep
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
  if(length GREATER 8)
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
  elseif(NOT flags_${holder} STREQUAL "READONLY")
    list(APPEND problems "${name} in writable section ${holder}")
  endif()
endforeach()

string(REGEX MATCH "\nDllCharacteristics[ \t]+([0-9a-fA-F]+)" ignored "${dump}")
set(characteristics "${CMAKE_MATCH_1}")
set(wanted_characteristics DYNAMIC_BASE=0x40 NX_COMPAT=0x100)
if(WIDTH EQUAL 32)
  list(APPEND wanted_characteristics NO_SEH=0x400)
else()
  list(APPEND wanted_characteristics HIGH_ENTROPY_VA=0x20)
endif()
foreach(wanted IN LISTS wanted_characteristics)
  string(REGEX MATCH "^([A-Z_]+)=(.+)$" ignored "${wanted}")
  math(EXPR present "0x${characteristics} & ${CMAKE_MATCH_2}")
  if(NOT present)
    list(APPEND problems "DllCharacteristics 0x${characteristics} without ${CMAKE_MATCH_1} (${CMAKE_MATCH_2})")
  endif()
endforeach()
foreach(kind IN ITEMS Subsystem OSystem)
  string(REGEX MATCH "\nMajor${kind}Version[ \t]+([0-9]+)\nMinor${kind}Version[ \t]+([0-9]+)" ignored "${dump}")
  if(NOT "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" STREQUAL WINDOWS)
    list(APPEND problems "${kind} version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}, not ${WINDOWS}")
  endif()
endforeach()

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

if(WIDTH EQUAL 64)
  include("${CMAKE_CURRENT_LIST_DIR}/check_dll_unwind.cmake")
endif()

if(problems)
  list(JOIN problems "\n  " report)
  list(JOIN exports "\n  " export_list)
  list(JOIN functions "\n  " import_list)
  message(FATAL_ERROR "${DLL}:\n  ${report}\nexports:\n  ${export_list}\nimports:\n  ${import_list}")
endif()
message(STATUS "${DLL}: exports, imports, sections, header and unwind data as expected")
