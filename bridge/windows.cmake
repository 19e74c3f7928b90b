# OrnwickJava.dll: the entry points and the module entry, its exports fixed by
# the module-definition file of its width. MSVC builds it from the same files.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(ORNWICK_DLL_DEF "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win32.def" CACHE INTERNAL "")
else()
  set(ORNWICK_DLL_DEF "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win64.def" CACHE INTERNAL "")
endif()

# ornwick_windows_dll(target def): links target, a module made of the bridge's
# objects, as OrnwickJava.dll exporting what def lists.
function(ornwick_windows_dll target def)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/bridge/dllmain.cpp" "${def}")
  target_link_libraries(${target} PRIVATE crypt32)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME OrnwickJava)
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

ornwick_windows_dll(OrnwickJava "${ORNWICK_DLL_DEF}")
