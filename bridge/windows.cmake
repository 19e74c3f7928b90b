# OrnwickJava.dll: the entry points and the module entry, its exports fixed by
# the module-definition file of its width (the DLL's ORNWICK_MODULE_DEFINITION
# property, for the tests that build faulty copies of it), its version
# resource made from the project's version.
enable_language(RC)
# The JVMs it serves, for its description: 32-bit, 64-bit or arm64.
if(ORNWICK_WINDOWS_ARM64)
  set(ORNWICK_DLL_JVMS arm64)
else()
  math(EXPR ORNWICK_DLL_JVMS "${CMAKE_SIZEOF_VOID_P} * 8")
  string(APPEND ORNWICK_DLL_JVMS "-bit")
endif()
if(PROJECT_VERSION VERSION_LESS 1.0)
  set(ORNWICK_FILE_FLAGS VS_FF_PRERELEASE)
else()
  set(ORNWICK_FILE_FLAGS 0)
endif()
configure_file(OrnwickJava.rc.in OrnwickJava.rc @ONLY)

# libgcc gives the stack probe for frames larger than a page. The arm64
# tree has no libgcc, and its DLL makes no such frame: lld names the probe
# unresolved if that ever changes.
if(ORNWICK_WINDOWS_ARM64)
  set(ORNWICK_DLL_PROBE_LIBRARY "")
else()
  set(ORNWICK_DLL_PROBE_LIBRARY gcc)
endif()

# ornwick_windows_dll(target def): links target, a module linking the
# bridge's objects, as OrnwickJava.dll exporting what def lists.
function(ornwick_windows_dll target def)
  # The oldest Windows the DLL says it runs on, as the header's subsystem and
  # OS versions (a Windows older than the subsystem version refuses to load
  # it): Vista, 6.0, the oldest that the JDKs it serves run on, though its
  # imports are XP's; on Arm Windows 10, the first there is.
  set(windows_major 6)
  if(ORNWICK_WINDOWS_ARM64)
    set(windows_major 10)
  endif()
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/bridge/dllmain.cpp"
    "${PROJECT_SOURCE_DIR}/bridge/library_heap.cpp" "${PROJECT_BINARY_DIR}/bridge/OrnwickJava.rc" "${def}")
  target_link_libraries(${target} PRIVATE crypt32)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME OrnwickJava ORNWICK_MODULE_DEFINITION "${def}"
    ORNWICK_WINDOWS_VERSION ${windows_major}.0)
  if(MINGW)
    # No C or C++ runtime start-up: the loader calls DllMain itself, so that
    # loading the DLL or starting a thread runs nothing but its "return TRUE"
    # (no TLS callbacks, no constructors, no atexit). That is safe because
    # nothing here needs what the start-up would prepare: the library has no
    # static objects, no thread_local and no atexit, imports functions only,
    # and takes its buffers from msvcrt.dll's malloc and free, which that
    # DLL's own entry has readied before ours runs. Any new use of the C++
    # runtime then fails to link rather than shipping: nothrow.cpp defines
    # the one thing of it that the library names, and libgcc gives the stack
    # probe for large frames.
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/bridge/nothrow.cpp")
    target_link_options(${target} PRIVATE -nostdlib
      # Data imported without dllimport would need a fix-up at start-up that
      # nothing here applies: refuse it at link time. Auto-import would also
      # have ld fold .rdata into .data, writable, so that such fix-ups could
      # patch constants; without it the codec's tables and the description
      # stay read-only.
      "LINKER:--disable-runtime-pseudo-reloc" "LINKER:--disable-auto-import"
      # Nothing in the header that changes with the time or the folder of
      # the link (ld would derive the preferred base from the output's
      # path), so that two builds of one commit match. The loader relocates
      # the DLL wherever it likes.
      "LINKER:--no-insert-timestamp" "LINKER:--disable-auto-image-base"
      # The CodeView record by which a debugger matches the DLL with its
      # debug file, in a section whose name fits the header (see the strip
      # in CMakeLists.txt): a digest of the linked image, the same for two
      # builds of one commit.
      "LINKER:--build-id"
      # What went into the DLL, from where and in which order, for review
      # and for the test of the link order.
      "LINKER:-Map=$<TARGET_FILE:${target}>.map"
      "LINKER:--major-subsystem-version=${windows_major}" "LINKER:--minor-subsystem-version=0"
      "LINKER:--major-os-version=${windows_major}" "LINKER:--minor-os-version=0")
    # The runtime after the codec's archive, which comes in with the
    # bridge's objects: ld takes from an archive only what the inputs before
    # it asked for.
    target_link_libraries(${target} PRIVATE ornwick_codec msvcrt kernel32 ${ORNWICK_DLL_PROBE_LIBRARY})
    target_link_libraries(${target} PRIVATE ornwick_native_flags)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # The .def names the 32-bit symbols as they stand, decoration included,
      # the way MSVC reads it; GNU ld would otherwise add one more underscore.
      target_link_options(${target} PRIVATE "LINKER:--no-leading-underscore" "LINKER:--entry=_DllMain@12"
        # Nothing here registers an exception handler (no exceptions, no
        # runtime), which the header says, so that no SafeSEH table is
        # missed.
        "LINKER:--no-seh")
      # Unwind data in .debug_frame, for a debugger, not in .eh_frame, which
      # nothing reads without the C++ runtime and whose name doesn't fit the
      # header.
      target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables)
    else()
      target_link_options(${target} PRIVATE "LINKER:--entry=DllMain")
    endif()
  endif()
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  ornwick_windows_dll(OrnwickJava "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win32.def")
elseif(ORNWICK_WINDOWS_ARM64)
  ornwick_windows_dll(OrnwickJava "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-arm64.def")
else()
  ornwick_windows_dll(OrnwickJava "${CMAKE_CURRENT_SOURCE_DIR}/OrnwickJava-win64.def")
endif()

if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The DLL's objects from the codec and the bridge, as its own above.
  foreach(part IN ITEMS ornwick_codec ornwick_bridge)
    target_compile_options(${part} PRIVATE -fno-asynchronous-unwind-tables)
  endforeach()
endif()
