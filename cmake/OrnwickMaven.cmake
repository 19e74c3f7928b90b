# build/maven: the jar as a Maven repository holds it, under
# com/quelbrin/ornwick/<version>/: ornwick-<version>.jar (the bytes of
# build/ornwick.jar), its POM, its sources and its API documentation (doclint
# on, its warnings errors), and beside that folder the artifact's
# maven-metadata.xml; each with its .sha1 and .md5. Both extra jars are
# packed with the commit's time, the documentation written without dates.
set(_maven_artifact "${CMAKE_BINARY_DIR}/maven/com/quelbrin/ornwick")
set(_maven_folder "${_maven_artifact}/${PROJECT_VERSION}")
set(_maven_base "${_maven_folder}/ornwick-${PROJECT_VERSION}")
set(_maven_files "${_maven_base}.jar" "${_maven_base}.pom" "${_maven_base}-sources.jar" "${_maven_base}-javadoc.jar"
                 "${_maven_artifact}/maven-metadata.xml")
set(_java_sources "${PROJECT_SOURCE_DIR}/java/src/main/java")
set(_javadoc_folder "${CMAKE_BINARY_DIR}/javadoc")
configure_file("${PROJECT_SOURCE_DIR}/java/ornwick.pom.in" ornwick.pom @ONLY)
# Maven's own form of a time, yyyyMMddHHmmss in UTC: the commit's.
string(TIMESTAMP ORNWICK_MAVEN_LAST_UPDATED "%Y%m%d%H%M%S" UTC)
configure_file("${PROJECT_SOURCE_DIR}/java/maven-metadata.xml.in" maven-metadata.xml @ONLY)

get_target_property(_maven_classes ornwick_classes JAR_FILE)
add_custom_command(
  OUTPUT ${_maven_files}
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_maven_artifact}" "${_javadoc_folder}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_maven_folder}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${ORNWICK_JAR}" "${_maven_base}.jar"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_BINARY_DIR}/ornwick.pom" "${_maven_base}.pom"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_BINARY_DIR}/maven-metadata.xml" "${_maven_artifact}/maven-metadata.xml"
  # With the sources the build writes (cmake/OrnwickPlatforms.cmake).
  COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${_maven_base}-sources.jar" "--date=${ORNWICK_SOURCE_DATE}"
          -C "${_java_sources}" . -C "${ORNWICK_GENERATED_JAVA}" .
  # The module's documentation: its page, then its package's.
  COMMAND "${Java_JAVADOC_EXECUTABLE}" -quiet -Xdoclint:all -Werror -notimestamp -encoding UTF-8
          -d "${_javadoc_folder}" --module-source-path "com.quelbrin.ornwick=${_java_sources}:${ORNWICK_GENERATED_JAVA}"
          --module com.quelbrin.ornwick
  COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${_maven_base}-javadoc.jar" "--date=${ORNWICK_SOURCE_DATE}"
          -C "${_javadoc_folder}" .
  COMMAND "${CMAKE_COMMAND}" "-DFILES=${_maven_files}" -P "${CMAKE_CURRENT_LIST_DIR}/maven-checksums.cmake"
  # The classes' jar is made again whenever a class's source changes, the
  # jar when the module's does; the package's description has no class.
  DEPENDS ornwick_jar "${ORNWICK_JAR}" "${CMAKE_BINARY_DIR}/ornwick.pom" "${CMAKE_BINARY_DIR}/maven-metadata.xml"
          "${_maven_classes}" "${_java_sources}/com/quelbrin/ornwick/package-info.java"
          "${CMAKE_CURRENT_LIST_DIR}/maven-checksums.cmake"
  COMMENT "Laying out ${_maven_folder}"
  VERBATIM)
add_custom_target(ornwick_maven ALL DEPENDS ${_maven_files})
