# javac (for the generated JNI header and the jar) and the JDK's jni.h.
# When building for Windows, the JDK on this machine has only the Linux
# jni_md.h, so our own Windows one in platform/windows comes first.
find_package(Java 1.8 REQUIRED COMPONENTS Development)
include(OrnwickJavac)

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
