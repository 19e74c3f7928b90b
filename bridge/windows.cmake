# OrnwickJava.dll: the entry points and the module entry, its exports fixed by
# the module-definition file of its width. MSVC builds it from the same files.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ornwick_def "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win32.def")
else()
  set(ornwick_def "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win64.def")
endif()
target_sources(OrnwickJava PRIVATE dllmain.cpp "${ornwick_def}")
target_link_libraries(OrnwickJava PRIVATE crypt32)
set_target_properties(OrnwickJava PROPERTIES PREFIX "")

if(MINGW)
  # The C and C++ runtimes linked in, so that the DLL imports only what every
  # Windows has.
  target_link_options(OrnwickJava PRIVATE -static -static-libgcc -static-libstdc++)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The .def names the 32-bit symbols as they stand, decoration included,
    # the way MSVC reads it; GNU ld would otherwise add one more underscore.
    target_link_options(OrnwickJava PRIVATE "LINKER:--no-leading-underscore")
  endif()
endif()
