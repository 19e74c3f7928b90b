# GoogleTest for the MinGW trees, compiled from Debian's source with the cross
# compiler, under the names that find_package(GTest) gives on the host. It is
# not our code, so our warnings-as-errors don't apply to it.
set(ORNWICK_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS "${ORNWICK_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest's source not found in ${ORNWICK_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${ORNWICK_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

foreach(library IN ITEMS gtest gtest_main gmock gmock_main)
  set_property(TARGET ${library} PROPERTY COMPILE_OPTIONS "")
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
