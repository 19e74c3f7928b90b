# Checks the Maven repository layout of the jar: under
# <REPOSITORY>/com/quelbrin/ornwick/<VERSION>/ the jar (the bytes of JAR), its
# POM with the project's coordinates, its sources and its API documentation,
# and in com/quelbrin/ornwick/ the artifact's maven-metadata.xml, naming
# VERSION as its one version and LAST_UPDATED (yyyyMMddHHmmss) as its time;
# each with a .sha1 and a .md5 that match it, and nothing else.
#
#   cmake -DREPOSITORY=<folder> -DVERSION=<version> -DLAST_UPDATED=<time> -DJAR=<ornwick.jar> -DJAR_TOOL=<jar>
#         -P check_maven_layout.cmake
cmake_minimum_required(VERSION 3.25)
foreach(argument IN ITEMS REPOSITORY VERSION LAST_UPDATED JAR JAR_TOOL)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "usage: cmake -DREPOSITORY=<folder> -DVERSION=<version> -DLAST_UPDATED=<time> -DJAR=<jar>"
                        " -DJAR_TOOL=<jar> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()

set(artifact_folder "com/quelbrin/ornwick")
set(folder "${REPOSITORY}/${artifact_folder}/${VERSION}")
set(base "ornwick-${VERSION}")
# Relative to the artifact's folder.
set(artifacts "${VERSION}/${base}.jar" "${VERSION}/${base}.pom" "${VERSION}/${base}-sources.jar"
              "${VERSION}/${base}-javadoc.jar" "maven-metadata.xml")
set(problems "")

set(expected_paths "")
foreach(artifact IN LISTS artifacts)
  list(APPEND expected_paths "${artifact}" "${artifact}.sha1" "${artifact}.md5")
endforeach()
list(TRANSFORM expected_paths PREPEND "${artifact_folder}/")
list(SORT expected_paths)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${REPOSITORY}" "${REPOSITORY}/*")
list(SORT found)
if(NOT found STREQUAL expected_paths)
  list(APPEND problems "holds ${found}, not ${expected_paths}")
else()
  foreach(artifact IN LISTS artifacts)
    foreach(algorithm IN ITEMS SHA1 MD5)
      file(${algorithm} "${REPOSITORY}/${artifact_folder}/${artifact}" digest)
      string(TOLOWER "${algorithm}" extension)
      file(READ "${REPOSITORY}/${artifact_folder}/${artifact}.${extension}" recorded)
      if(NOT recorded STREQUAL digest)
        list(APPEND problems "${artifact}.${extension} holds '${recorded}', not ${digest}")
      endif()
    endforeach()
  endforeach()

  # Each element once, in the order Maven writes them.
  file(READ "${REPOSITORY}/${artifact_folder}/maven-metadata.xml" metadata)
  string(REGEX REPLACE "<!--.*-->" "" metadata "${metadata}")
  string(REGEX REPLACE "[ \t\r\n]+" "" metadata "${metadata}")
  set(wanted_metadata "<?xmlversion=\"1.0\"encoding=\"UTF-8\"?><metadata><groupId>com.quelbrin</groupId>"
      "<artifactId>ornwick</artifactId><versioning><latest>${VERSION}</latest><release>${VERSION}</release>"
      "<versions><version>${VERSION}</version></versions><lastUpdated>${LAST_UPDATED}</lastUpdated>"
      "</versioning></metadata>")
  string(JOIN "" wanted_metadata ${wanted_metadata})
  if(NOT metadata STREQUAL wanted_metadata)
    list(APPEND problems "maven-metadata.xml holds (without white space) ${metadata}, not ${wanted_metadata}")
  endif()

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
                         "-sources.jar|module-info.java"
                         "-javadoc.jar|com.quelbrin.ornwick/module-summary.html"
                         "-javadoc.jar|com.quelbrin.ornwick/com/quelbrin/ornwick/OrnwickJava.html")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 suffix)
    list(GET entry 1 wanted)
    execute_process(COMMAND "${JAR_TOOL}" --list --file "${folder}/${base}${suffix}" OUTPUT_VARIABLE entries)
    string(REPLACE "\n" ";" entries "${entries}")
    if(NOT wanted IN_LIST entries)
      list(APPEND problems "${base}${suffix} lacks ${wanted}")
    endif()
  endforeach()

  # The source of every class, those the build writes too.
  execute_process(COMMAND "${JAR_TOOL}" --list --file "${JAR}" OUTPUT_VARIABLE classes)
  execute_process(COMMAND "${JAR_TOOL}" --list --file "${folder}/${base}-sources.jar" OUTPUT_VARIABLE sources)
  string(REPLACE "\n" ";" classes "${classes}")
  string(REPLACE "\n" ";" sources "${sources}")
  list(FILTER classes INCLUDE REGEX "^com/.*\\.class$")
  list(FILTER classes EXCLUDE REGEX "\\$")
  foreach(class IN LISTS classes)
    string(REGEX REPLACE "\\.class$" ".java" source "${class}")
    if(NOT source IN_LIST sources)
      list(APPEND problems "${base}-sources.jar lacks ${source}, the source of ${class}")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${REPOSITORY}:\n  ${report}")
endif()
message(STATUS "${REPOSITORY}/${artifact_folder}: ${artifacts}, each with its checksums")
