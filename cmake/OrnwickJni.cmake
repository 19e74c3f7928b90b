# The JDK: javac and jar for the classes and the jar, jni.h for the natives,
# and UseJava's add_jar. Class files are for Java 8 unless a folder says
# otherwise; javac's warnings are errors. When building for Windows, the JDK
# here has only the Linux jni_md.h, so our own Windows one in
# platform/windows comes first.
find_package(Java 1.8 REQUIRED COMPONENTS Development)
include(UseJava)

# ornwick_javac_flags(<variable> <release>): javac's flags for class files of
# that Java release, for every javac call of the build: UTF-8 sources, every
# lint warning an error.
function(ornwick_javac_flags variable release)
  set(${variable} --release ${release} -encoding UTF-8 -Xlint:all -Werror PARENT_SCOPE)
endfunction()
ornwick_javac_flags(CMAKE_JAVA_COMPILE_FLAGS 8)

get_filename_component(_ornwick_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(ORNWICK_JDK_HOME "${_ornwick_javac}/../.." ABSOLUTE)
set(ORNWICK_JDK_INCLUDE "${ORNWICK_JDK_HOME}/include" CACHE PATH "Folder holding the JDK's jni.h")
if(NOT EXISTS "${ORNWICK_JDK_INCLUDE}/jni.h")
  message(FATAL_ERROR "jni.h not found in ${ORNWICK_JDK_INCLUDE}; set ORNWICK_JDK_INCLUDE")
endif()

add_library(ornwick_jni INTERFACE)
if(WIN32)
  target_include_directories(ornwick_jni SYSTEM INTERFACE
    "${PROJECT_SOURCE_DIR}/platform/windows" "${ORNWICK_JDK_INCLUDE}")
else()
  target_include_directories(ornwick_jni SYSTEM INTERFACE
    "${ORNWICK_JDK_INCLUDE}" "${ORNWICK_JDK_INCLUDE}/linux")
endif()
