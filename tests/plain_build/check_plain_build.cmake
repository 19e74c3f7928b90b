# Configures and builds a fresh tree as `cmake -B <folder> -DBUILD_TESTING=OFF`
# does, with the packages that only the tests and the benchmarks use made
# unfindable, then checks that it made the library and a jar carrying it, and
# that it looked up nothing of the tests, the benchmarks or the other trees.
#
#   cmake -DSOURCE=<source tree> -DBINARY=<fresh folder> -DGENERATOR=<generator> -DJAR_TOOL=<jar>
#         -P check_plain_build.cmake
cmake_minimum_required(VERSION 3.25)
foreach(argument IN ITEMS SOURCE BINARY GENERATOR JAR_TOOL)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<generator> -DJAR_TOOL=<jar> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()

file(REMOVE_RECURSE "${BINARY}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}" -DBUILD_TESTING=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "configuring ${BINARY} failed")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building ${BINARY} failed")
endif()

# Whatever a find_* call looks up stays in the cache.
file(STRINGS "${BINARY}/CMakeCache.txt" looked_up
  REGEX "^[^#/]*(GTest|GTEST|benchmark|OpenSSL|OPENSSL|LIBB64|JUNIT|ORNWICK_LLVM_|MINGW|mingw|wine|WINE|clang)")
list(FILTER looked_up EXCLUDE REGEX "^CMAKE_DISABLE_FIND_PACKAGE_")
if(looked_up)
  list(JOIN looked_up "\n  " lines)
  message(FATAL_ERROR "the plain build looked up what only the tests or other trees need:\n  ${lines}")
endif()

set(library "${BINARY}/linux/libOrnwickJava.so")
set(jar "${BINARY}/ornwick.jar")
foreach(file IN ITEMS "${library}" "${jar}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the plain build made no ${file}")
  endif()
endforeach()
execute_process(COMMAND "${JAR_TOOL}" --list --file "${jar}" OUTPUT_VARIABLE entries RESULT_VARIABLE failed)
string(REPLACE "\n" ";" entries "${entries}")
set(natives "${entries}")
list(FILTER natives INCLUDE REGEX "^natives/.*[^/]$")
# The host's row of the table of natives: folder and file.
file(STRINGS "${SOURCE}/java/natives.table" host REGEX "^[^#].*[ \t]host[ \t]*$")
string(REGEX REPLACE "^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+([^ \t]+)[ \t]+([^ \t]+).*" "natives/\\1/\\2" host "${host}")
if(failed OR NOT natives STREQUAL "${host};${host}.sha256")
  message(FATAL_ERROR "${jar} carries natives '${natives}', not the Linux library and its digest alone")
endif()
message(STATUS "plain build: ${library} and ${jar}")
