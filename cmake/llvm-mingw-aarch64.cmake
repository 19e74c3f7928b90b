# OrnwickJava.dll for arm64 JVMs (Windows on Arm): clang for
# aarch64-w64-mingw32, linked by lld 16 with no runtime at all, tests under
# Debian's arm64 Wine under qemu. Debian ships no MinGW-w64 runtime, import
# libraries, C++ library or GoogleTest for this target: the headers are the
# MinGW-w64 ones it shares with every target, the C++ headers those of the
# x86_64 cross compiler (the DLL takes only what needs no library from them:
# <new>, <atomic>, <limits>, <array>, <cstdint>), and the import libraries are
# made from our own lists (platform/windows/arm64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(ORNWICK_MINGW_TRIPLE aarch64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES clang-14 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${ORNWICK_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ORNWICK_MINGW_TRIPLE})
find_program(CMAKE_RC_COMPILER NAMES llvm-windres-14 llvm-windres REQUIRED)
set(CMAKE_RC_FLAGS_INIT "--target=${ORNWICK_MINGW_TRIPLE}")
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
find_program(ORNWICK_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/llvm-pe-tools.cmake")
# lld 14 writes the export table with ordinal base 0 and slot 0 empty;
# lld 16 writes base 1, as GNU ld does.
find_program(ORNWICK_LLD NAMES ld.lld-16 REQUIRED)
# A link sees the compile flags too, -nostdlibinc among them, which it has no
# use for.
foreach(kind IN ITEMS EXE MODULE SHARED)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "--ld-path=${ORNWICK_LLD} -Wno-unused-command-line-argument")
endforeach()

set(_cxx_headers "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++")
if(NOT EXISTS "${_cxx_headers}/new")
  message(FATAL_ERROR "the C++ headers of Debian's g++-mingw-w64-x86-64-posix are not in ${_cxx_headers}")
endif()
# Only these headers and clang's own, never the host's /usr/include.
set(CMAKE_C_FLAGS_INIT "-nostdlibinc")
set(CMAKE_CXX_FLAGS_INIT "-nostdlibinc")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  "${_cxx_headers}" "${_cxx_headers}/x86_64-w64-mingw32" "/usr/share/mingw-w64/include")
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "/usr/share/mingw-w64/include")
set(CMAKE_RC_STANDARD_INCLUDE_DIRECTORIES "/usr/share/mingw-w64/include")
# Nothing links by default: not MinGW's start-up files nor its libraries,
# which aren't there; every link names what it takes.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
