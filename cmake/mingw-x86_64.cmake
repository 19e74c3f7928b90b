# OrnwickJava.dll for 64-bit JVMs: MinGW-w64 x86_64, tests under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ORNWICK_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake")
