# OrnwickJava.dll: the entry points and the module entry, its exports fixed by
# the module-definition file of its width (the DLL's ORNWICK_MODULE_DEFINITION
# property, for the tests that build faulty copies of it).

# ornwick_windows_dll(target def): links target, a module linking the
# bridge's objects, as OrnwickJava.dll exporting what def lists.
function(ornwick_windows_dll target def)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/bridge/dllmain.cpp" "${def}")
  target_link_libraries(${target} PRIVATE crypt32)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME OrnwickJava ORNWICK_MODULE_DEFINITION "${def}")
  if(MINGW)
    # The C and C++ runtimes linked in, so that the DLL imports only what
    # every Windows has.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # The .def names the 32-bit symbols as they stand, decoration included,
      # the way MSVC reads it; GNU ld would otherwise add one more underscore.
      target_link_options(${target} PRIVATE "LINKER:--no-leading-underscore")
    endif()
  endif()
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  ornwick_windows_dll(OrnwickJava "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win32.def")
else()
  ornwick_windows_dll(OrnwickJava "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win64.def")
endif()
