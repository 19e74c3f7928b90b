# What the two MinGW-w64 toolchains share; each width's file sets
# ORNWICK_MINGW_TRIPLE and includes this one.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model, since the tests use std::thread and std::mutex. Its
# winpthread is linked statically, like the rest of the runtime.
find_program(CMAKE_C_COMPILER NAMES ${ORNWICK_MINGW_TRIPLE}-gcc-posix ${ORNWICK_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ORNWICK_MINGW_TRIPLE}-g++-posix ${ORNWICK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ORNWICK_MINGW_TRIPLE}-windres)
include("${CMAKE_CURRENT_LIST_DIR}/llvm-pe-tools.cmake")

set(CMAKE_FIND_ROOT_PATH "/usr/${ORNWICK_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs carry their runtime inside, so that Wine needs no MinGW DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every test program runs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
