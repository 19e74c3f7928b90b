# build/ornwick.jar: ornwick_classes, and under natives/ this tree's library
# and the native of each tree built with it (ORNWICK_JAR_NATIVES, as
# <tree>=<file>), each under its entry in java/natives.table. add_jar can't
# pack the natives itself: it wants its resources to exist when the tree is
# configured, and its JNI header waits for its whole jar, which would then
# wait for the library built from that header. So the classes jar is copied
# and the natives added to it.
set(ORNWICK_JAR "${CMAKE_BINARY_DIR}/ornwick.jar")

# Every row's tree is one the build has, so that none is left out unseen.
foreach(tree IN LISTS ORNWICK_PLATFORM_TREES)
  if(NOT tree STREQUAL "host" AND NOT tree IN_LIST ORNWICK_ALL_TREES)
    message(FATAL_ERROR "${ORNWICK_PLATFORM_TABLE} names the tree ${tree}, which this build has none of")
  endif()
endforeach()
cmake_path(GET ORNWICK_NATIVE_ENTRY_host FILENAME _host_file)
if(NOT _host_file STREQUAL "${CMAKE_SHARED_LIBRARY_PREFIX}OrnwickJava${CMAKE_SHARED_LIBRARY_SUFFIX}")
  message(FATAL_ERROR "${ORNWICK_PLATFORM_TABLE} names the host's native ${_host_file}, which this tree doesn't build")
endif()
list(PREPEND ORNWICK_JAR_NATIVES "host=$<TARGET_FILE:OrnwickJava>")

# Gathered into one folder on every build, each beside its SHA-256 digest
# (cmake/stage-native.cmake); a native that didn't change keeps its time
# stamp, and the jar is packed again only when one did.
set(_jar_staging "${CMAKE_BINARY_DIR}/jar-natives")
set(_jar_gather "")
set(_jar_staged "")
foreach(native IN LISTS ORNWICK_JAR_NATIVES)
  string(REGEX MATCH "^[^=]+" tree "${native}")
  string(REGEX REPLACE "^[^=]+=" "" file "${native}")
  set(entry "${ORNWICK_NATIVE_ENTRY_${tree}}")
  list(APPEND _jar_gather COMMAND "${CMAKE_COMMAND}" "-DNATIVE=${file}" "-DSTAGED=${_jar_staging}/natives/${entry}"
    -P "${CMAKE_CURRENT_LIST_DIR}/stage-native.cmake")
  list(APPEND _jar_staged "${_jar_staging}/natives/${entry}" "${_jar_staging}/natives/${entry}.sha256")
endforeach()
# The jar takes the whole folder: when the natives listed change (a row of
# java/natives.table renamed, a tree left out), it starts again empty.
string(JOIN "\n" _jar_staged_now ${_jar_staged})
set(_jar_staged_before "")
if(EXISTS "${_jar_staging}.list")
  file(READ "${_jar_staging}.list" _jar_staged_before)
endif()
if(NOT _jar_staged_now STREQUAL _jar_staged_before)
  file(REMOVE_RECURSE "${_jar_staging}")
  file(WRITE "${_jar_staging}.list" "${_jar_staged_now}")
endif()
add_custom_target(ornwick_jar_natives ${_jar_gather}
  BYPRODUCTS ${_jar_staged}
  COMMENT "Gathering the natives for the jar")
add_dependencies(ornwick_jar_natives OrnwickJava ${ORNWICK_JAR_NATIVE_TARGETS})

# The module descriptor, for Java 9 and later: compiled against the classes
# as they are, and packed under META-INF/versions/9/ (the jar tool marks the
# jar Multi-Release), so that Java 8 never reads it.
get_target_property(_jar_classes ornwick_classes JAR_FILE)
set(_module_info_source "${PROJECT_SOURCE_DIR}/java/src/main/java/module-info.java")
set(_module_info_folder "${CMAKE_BINARY_DIR}/module-info")
ornwick_javac_flags(_module_info_flags 9)
add_custom_command(
  OUTPUT "${_module_info_folder}/module-info.class"
  COMMAND "${Java_JAVAC_EXECUTABLE}" ${_module_info_flags}
          --patch-module "com.quelbrin.ornwick=${_jar_classes}" -d "${_module_info_folder}" "${_module_info_source}"
  DEPENDS "${_module_info_source}" ornwick_classes "${_jar_classes}"
  COMMENT "Compiling the module descriptor"
  VERBATIM)

# The classes are taken out of their jar to be packed again, stored.
set(_jar_classes_folder "${CMAKE_BINARY_DIR}/jar-classes")
add_custom_command(
  OUTPUT "${ORNWICK_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_jar_classes}" "${ORNWICK_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_jar_classes_folder}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_jar_classes_folder}"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${_jar_classes_folder}" "${CMAKE_COMMAND}" -E tar xf "${_jar_classes}" com
  # Every entry, the classes' too, stamped with the commit's time. The
  # natives and the classes are stored, not deflated: the loader reads the
  # running native on every start, and inflating it cost a JVM just started
  # over a millisecond; a class costs it a tenth or two of one (3 ms a start).
  COMMAND "${Java_JAR_EXECUTABLE}" --update --no-compress --file "${ORNWICK_JAR}" "--date=${ORNWICK_SOURCE_DATE}"
          -C "${_jar_classes_folder}" com -C "${_jar_staging}" natives
          --release 9 -C "${_module_info_folder}" module-info.class
  DEPENDS ornwick_classes "${_jar_classes}" ornwick_jar_natives ${_jar_staged}
          "${_module_info_folder}/module-info.class"
  COMMENT "Packing ${ORNWICK_JAR}"
  VERBATIM)
add_custom_target(ornwick_jar ALL DEPENDS "${ORNWICK_JAR}")
