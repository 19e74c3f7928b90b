# libOrnwickJava.so: the entry points over the sealing layer and the unload
# that releases what it kept, exporting them alone (OrnwickJava.map) and
# needing glibc alone.

# ornwick_linux_library(target): links target, a module linking the bridge's
# objects, as libOrnwickJava.so.
function(ornwick_linux_library target)
  target_sources(${target} PRIVATE
    "${PROJECT_SOURCE_DIR}/bridge/library_heap.cpp" "${PROJECT_SOURCE_DIR}/bridge/jni_unload.cpp")
  target_link_libraries(${target} PRIVATE ornwick_sealing)
  target_link_libraries(${target} PRIVATE ornwick_native_flags)
  # Without the C++ runtime, so that a JVM with glibc alone, as in a minimal
  # container, loads the library, and any new use of that runtime fails to
  # link. libsupc++ gives std::nothrow alone; libgcc its helpers.
  target_link_options(${target} PRIVATE -nodefaultlibs
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/bridge/OrnwickJava.map"
    "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined" "LINKER:-z,now" "LINKER:-z,relro")
  target_link_libraries(${target} PRIVATE supc++ c gcc)
  # The pthread key functions were libpthread's before glibc 2.34, and are
  # bound to those versions (platform/linux/thread_state.cpp); from 2.34 on
  # libpthread.so.0 is an empty library that glibc keeps for such programs.
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" -l:libpthread.so.0 "LINKER:--pop-state")
  if(ORNWICK_SANITIZE)
    # The sanitizer runtime lives in the executable that loads the library,
    # so the module can't resolve it when it is linked on its own.
    target_link_options(${target} PRIVATE "LINKER:-z,undefs")
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME OrnwickJava
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/bridge/OrnwickJava.map")
endfunction()

ornwick_linux_library(OrnwickJava)
