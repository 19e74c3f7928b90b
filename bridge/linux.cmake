# libOrnwickJava.so: the entry points over the sealing layer, exporting them
# alone (OrnwickJava.map) and needing glibc alone.

# ornwick_linux_library(target): links target, a module linking the bridge's
# objects, as libOrnwickJava.so.
function(ornwick_linux_library target)
  target_sources(${target} PRIVATE
    "${PROJECT_SOURCE_DIR}/bridge/library_heap.cpp" "${PROJECT_SOURCE_DIR}/bridge/thread_exit.cpp")
  target_link_libraries(${target} PRIVATE ornwick_sealing)
  target_link_libraries(${target} PRIVATE ornwick_native_flags)
  # Without the C++ runtime, so that a JVM with glibc alone, as in a minimal
  # container, loads the library, and any new use of that runtime fails to
  # link. libsupc++ gives std::nothrow alone; libgcc its helpers.
  target_link_options(${target} PRIVATE -nodefaultlibs
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/bridge/OrnwickJava.map"
    "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined" "LINKER:-z,now" "LINKER:-z,relro")
  target_link_libraries(${target} PRIVATE supc++ c gcc)
  if(ORNWICK_SANITIZE)
    # The sanitizer runtime lives in the executable that loads the library,
    # so the module can't resolve it when it is linked on its own.
    target_link_options(${target} PRIVATE "LINKER:-z,undefs")
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME OrnwickJava
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/bridge/OrnwickJava.map")
endfunction()

ornwick_linux_library(OrnwickJava)
