# build/ornwick.jar: ornwick_classes, and under natives/ this tree's library
# and the native of each tree that names one (ORNWICK_JAR_NATIVES, as
# <entry>=<file>). add_jar can't pack the natives itself: it wants its
# resources to exist when the tree is configured, and its JNI header waits
# for its whole jar, which would then wait for the library built from that
# header. So the classes jar is copied and the natives added to it.
set(ORNWICK_JAR "${CMAKE_BINARY_DIR}/ornwick.jar")
list(PREPEND ORNWICK_JAR_NATIVES "linux-x86_64/libOrnwickJava.so=$<TARGET_FILE:OrnwickJava>")

# Gathered into one folder on every build, each beside its SHA-256 digest
# (cmake/stage-native.cmake); a native that didn't change keeps its time
# stamp, and the jar is packed again only when one did.
set(_jar_staging "${CMAKE_BINARY_DIR}/jar-natives")
set(_jar_gather "")
set(_jar_staged "")
foreach(native IN LISTS ORNWICK_JAR_NATIVES)
  string(REGEX MATCH "^[^=]+" entry "${native}")
  string(REGEX REPLACE "^[^=]+=" "" file "${native}")
  list(APPEND _jar_gather COMMAND "${CMAKE_COMMAND}" "-DNATIVE=${file}" "-DSTAGED=${_jar_staging}/natives/${entry}"
    -P "${CMAKE_CURRENT_LIST_DIR}/stage-native.cmake")
  list(APPEND _jar_staged "${_jar_staging}/natives/${entry}" "${_jar_staging}/natives/${entry}.sha256")
endforeach()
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
add_custom_command(
  OUTPUT "${_module_info_folder}/module-info.class"
  COMMAND "${Java_JAVAC_EXECUTABLE}" --release 9 -encoding UTF-8 -Xlint:all -Werror
          --patch-module "com.quelbrin.ornwick=${_jar_classes}" -d "${_module_info_folder}" "${_module_info_source}"
  DEPENDS "${_module_info_source}" ornwick_classes "${_jar_classes}"
  COMMENT "Compiling the module descriptor"
  VERBATIM)

add_custom_command(
  OUTPUT "${ORNWICK_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_jar_classes}" "${ORNWICK_JAR}"
  # Every entry, the classes' too, stamped with the commit's time. The
  # natives are stored, not deflated: the loader reads the running one on
  # every start, and inflating it cost a JVM just started over a millisecond.
  COMMAND "${Java_JAR_EXECUTABLE}" --update --no-compress --file "${ORNWICK_JAR}" "--date=${ORNWICK_SOURCE_DATE}"
          -C "${_jar_staging}" natives --release 9 -C "${_module_info_folder}" module-info.class
  DEPENDS ornwick_classes "${_jar_classes}" ornwick_jar_natives ${_jar_staged}
          "${_module_info_folder}/module-info.class"
  COMMENT "Packing ${ORNWICK_JAR}"
  VERBATIM)
add_custom_target(ornwick_jar ALL DEPENDS "${ORNWICK_JAR}")
