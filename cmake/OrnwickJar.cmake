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

get_target_property(_jar_classes ornwick_classes JAR_FILE)
add_custom_command(
  OUTPUT "${ORNWICK_JAR}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_jar_classes}" "${ORNWICK_JAR}"
  # Every entry, the classes' too, stamped with the commit's time.
  COMMAND "${Java_JAR_EXECUTABLE}" --update --file "${ORNWICK_JAR}" "--date=${ORNWICK_SOURCE_DATE}"
          -C "${_jar_staging}" natives
  DEPENDS ornwick_classes "${_jar_classes}" ornwick_jar_natives ${_jar_staged}
  COMMENT "Packing ${ORNWICK_JAR}")
add_custom_target(ornwick_jar ALL DEPENDS "${ORNWICK_JAR}")
