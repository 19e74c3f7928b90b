# newest_jdk, newest_jdk_major: the home and major version of the newest JDK
# under /usr/lib/jvm (newest_jdk_major 0 when there is none), for the tests
# that run on it as well as on the JDK that builds.
set(newest_jdk_major 0)
file(GLOB jdk_releases "/usr/lib/jvm/*/release")
foreach(release IN LISTS jdk_releases)
  file(STRINGS "${release}" version REGEX "^JAVA_VERSION=")
  if(version MATCHES "^JAVA_VERSION=\"([0-9]+)" AND CMAKE_MATCH_1 GREATER newest_jdk_major)
    set(newest_jdk_major "${CMAKE_MATCH_1}")
    cmake_path(GET release PARENT_PATH newest_jdk)
  endif()
endforeach()
