# Checks the Maven repository layout of the jar: under
# <REPOSITORY>/com/quelbrin/ornwick/<VERSION>/ the jar (the bytes of JAR), its
# POM with the project's coordinates, its sources and its API documentation,
# each with a .sha1 and a .md5 that match it, and nothing else.
#
#   cmake -DREPOSITORY=<folder> -DVERSION=<version> -DJAR=<ornwick.jar> -DJAR_TOOL=<jar> -P check_maven_layout.cmake
cmake_minimum_required(VERSION 3.25)
foreach(argument IN ITEMS REPOSITORY VERSION JAR JAR_TOOL)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DREPOSITORY=<folder> -DVERSION=<version> -DJAR=<jar> -DJAR_TOOL=<jar> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()

set(folder "${REPOSITORY}/com/quelbrin/ornwick/${VERSION}")
set(base "ornwick-${VERSION}")
set(artifacts "${base}.jar" "${base}.pom" "${base}-sources.jar" "${base}-javadoc.jar")
set(problems "")

set(expected "")
foreach(artifact IN LISTS artifacts)
  list(APPEND expected "${artifact}" "${artifact}.sha1" "${artifact}.md5")
endforeach()
list(SORT expected)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${REPOSITORY}" "${REPOSITORY}/*")
list(TRANSFORM expected PREPEND "com/quelbrin/ornwick/${VERSION}/" OUTPUT_VARIABLE expected_paths)
list(SORT found)
if(NOT found STREQUAL expected_paths)
  list(APPEND problems "holds ${found}, not ${expected_paths}")
else()
  foreach(artifact IN LISTS artifacts)
    foreach(algorithm IN ITEMS SHA1 MD5)
      file(${algorithm} "${folder}/${artifact}" digest)
      string(TOLOWER "${algorithm}" extension)
      file(READ "${folder}/${artifact}.${extension}" recorded)
      if(NOT recorded STREQUAL digest)
        list(APPEND problems "${artifact}.${extension} holds '${recorded}', not ${digest}")
      endif()
    endforeach()
  endforeach()

  file(SHA256 "${JAR}" jar_digest)
  file(SHA256 "${folder}/${base}.jar" layout_digest)
  if(NOT jar_digest STREQUAL layout_digest)
    list(APPEND problems "${base}.jar is not the bytes of ${JAR}")
  endif()

  file(READ "${folder}/${base}.pom" pom)
  foreach(coordinate IN ITEMS "<groupId>com.quelbrin</groupId>" "<artifactId>ornwick</artifactId>"
                              "<version>${VERSION}</version>" "<packaging>jar</packaging>")
    string(FIND "${pom}" "${coordinate}" at)
    if(at EQUAL -1)
      list(APPEND problems "the POM lacks ${coordinate}")
    endif()
  endforeach()

  foreach(entry IN ITEMS "-sources.jar|com/quelbrin/ornwick/OrnwickJava.java"
                         "-javadoc.jar|com/quelbrin/ornwick/OrnwickJava.html")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 suffix)
    list(GET entry 1 wanted)
    execute_process(COMMAND "${JAR_TOOL}" --list --file "${folder}/${base}${suffix}" OUTPUT_VARIABLE entries)
    string(REPLACE "\n" ";" entries "${entries}")
    if(NOT wanted IN_LIST entries)
      list(APPEND problems "${base}${suffix} lacks ${wanted}")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${REPOSITORY}:\n  ${report}")
endif()
message(STATUS "${folder}: ${artifacts}, each with its checksums")
