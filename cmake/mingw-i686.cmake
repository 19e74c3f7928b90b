# OrnwickJava.dll for 32-bit JVMs: MinGW-w64 i686, tests under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ORNWICK_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake")
