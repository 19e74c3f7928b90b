# ornwick_compile_java(<target> [ALL] CLASSES <folder> SOURCES <file>...
#                      [RELEASE <n>] [CLASSPATH <entry>...] [HEADERS <folder>]
#                      [OUTPUTS <file>...] [DEPENDS <target or file>...])
# A target that compiles the sources with javac, warnings as errors, into a
# fresh CLASSES folder (and, with HEADERS, writes their JNI headers there).
# Class files are for Java 8 unless RELEASE says otherwise.
function(ornwick_compile_java target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "CLASSES;RELEASE;HEADERS" "SOURCES;CLASSPATH;OUTPUTS;DEPENDS")
  if(NOT arg_RELEASE)
    set(arg_RELEASE 8)
  endif()
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  set(fresh "${arg_CLASSES}")
  set(options --release ${arg_RELEASE} -encoding UTF-8 -Xlint:all -Werror -d "${arg_CLASSES}")
  if(arg_HEADERS)
    list(APPEND fresh "${arg_HEADERS}")
    list(APPEND options -h "${arg_HEADERS}")
  endif()
  if(arg_CLASSPATH)
    list(JOIN arg_CLASSPATH ":" classpath)
    list(APPEND options -cp "${classpath}")
  endif()
  add_custom_command(
    OUTPUT "${stamp}" ${arg_OUTPUTS}
    COMMAND "${CMAKE_COMMAND}" -E rm -rf ${fresh}
    COMMAND "${Java_JAVAC_EXECUTABLE}" ${options} ${arg_SOURCES}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${arg_SOURCES} ${arg_DEPENDS}
    COMMENT "Compiling the Java classes of ${target}")
  if(arg_ALL)
    add_custom_target(${target} ALL DEPENDS "${stamp}")
  else()
    add_custom_target(${target} DEPENDS "${stamp}")
  endif()
endfunction()
