# The Windows DLLs and the sanitized tests are builds of their own, each from
# its preset, driven from the main build so that one build makes everything
# and one ctest call runs every test: each sub-build's tests are included in
# this build's test list.
include(ExternalProject)

set(ORNWICK_SUB_BUILDS "")
if(ORNWICK_WINDOWS)
  list(APPEND ORNWICK_SUB_BUILDS win32 win64)
endif()
if(ORNWICK_SANITIZED_TESTS)
  list(APPEND ORNWICK_SUB_BUILDS sanitize)
endif()

set(_ornwick_test_include "${CMAKE_BINARY_DIR}/OrnwickSubBuildTests.cmake")
file(WRITE "${_ornwick_test_include}" "")
foreach(preset IN LISTS ORNWICK_SUB_BUILDS)
  set(binary_dir "${PROJECT_SOURCE_DIR}/build/cmake/${preset}")
  ExternalProject_Add(ornwick_${preset}
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${binary_dir}"
    CONFIGURE_COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" --preset "${preset}"
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${binary_dir}"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  file(APPEND "${_ornwick_test_include}" "subdirs(\"${binary_dir}\")\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_ornwick_test_include}")
