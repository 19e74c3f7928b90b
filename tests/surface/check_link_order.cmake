# Reads the map that ld wrote for a DLL and fails when an archive built here
# (the codec's) comes after the last of a runtime library on the link line:
# ld takes from an archive only what the inputs before it asked for, so a
# codec function needing the stack probe of libgcc, or a C runtime function
# no other input calls, would fail to link.
#
#   cmake -DMAP=<dll>.map -DBUILD_DIR=<tree> -P check_link_order.cmake
cmake_minimum_required(VERSION 3.25)
foreach(argument IN ITEMS MAP BUILD_DIR)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DMAP=<dll>.map -DBUILD_DIR=<tree> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()
set(runtime libmsvcrt.a libkernel32.a libgcc.a)

# "LOAD <input>", one line per input in the order given.
file(STRINGS "${MAP}" loads REGEX "^LOAD .+\\.a$")
set(position 0)
set(last_built "")
foreach(line IN LISTS loads)
  string(REGEX REPLACE "^LOAD " "" input "${line}")
  math(EXPR position "${position} + 1")
  string(FIND "${input}" "${BUILD_DIR}/" in_tree)
  if(NOT IS_ABSOLUTE "${input}" OR in_tree EQUAL 0)
    set(last_built "${input}")
    set(last_built_position ${position})
  else()
    get_filename_component(library "${input}" NAME)
    set(last_${library} ${position})
  endif()
endforeach()
if(NOT last_built)
  message(FATAL_ERROR "${MAP}: no archive built here on the link line")
endif()

set(problems "")
foreach(library IN LISTS runtime)
  if(NOT DEFINED last_${library})
    list(APPEND problems "${library} not on the link line")
  elseif(last_${library} LESS last_built_position)
    list(APPEND problems "${library} comes before ${last_built}, which may need it")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${MAP}:\n  ${report}")
endif()
message(STATUS "${MAP}: the runtime after every archive built here")
