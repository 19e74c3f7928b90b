# ornwick_add_tree(<tree>): when ORNWICK_TREES lists it, configures <tree>
# from its preset in <this tree>/<tree> and builds it with this tree; its
# tests, which it makes when this tree does, join this tree's, named
# <tree>.<test>. When java/natives.table has a row for <tree>, the native at
# the root of its folder, named as that row's file, goes into the jar:
# ORNWICK_JAR_NATIVES (as <tree>=<file>) and ORNWICK_JAR_NATIVE_TARGETS
# collect them, and the tree's target ornwick_<tree> holds its path in
# ORNWICK_NATIVE.
include(ExternalProject)

set(ORNWICK_JAR_NATIVES "")
set(ORNWICK_JAR_NATIVE_TARGETS "")
set(_ornwick_tree_tests "${CMAKE_BINARY_DIR}/OrnwickTreeTests.cmake")
file(WRITE "${_ornwick_tree_tests}" "")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_ornwick_tree_tests}")

function(ornwick_add_tree tree)
  if(NOT tree IN_LIST ORNWICK_TREES)
    return()
  endif()
  set(binary_dir "${CMAKE_BINARY_DIR}/${tree}")
  set(native "")
  if(DEFINED ORNWICK_NATIVE_ENTRY_${tree})
    cmake_path(GET ORNWICK_NATIVE_ENTRY_${tree} FILENAME file)
    set(native "${binary_dir}/${file}")
    set(ORNWICK_JAR_NATIVES ${ORNWICK_JAR_NATIVES} "${tree}=${native}" PARENT_SCOPE)
    set(ORNWICK_JAR_NATIVE_TARGETS ${ORNWICK_JAR_NATIVE_TARGETS} ornwick_${tree} PARENT_SCOPE)
  endif()
  ExternalProject_Add(ornwick_${tree}
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${binary_dir}"
    CONFIGURE_COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${binary_dir}" --preset "${tree}"
                      "-DBUILD_TESTING=${BUILD_TESTING}" "-DORNWICK_TEST_PREFIX=${tree}."
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${binary_dir}"
    BUILD_BYPRODUCTS ${native}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
  set_target_properties(ornwick_${tree} PROPERTIES ORNWICK_NATIVE "${native}")
  file(APPEND "${_ornwick_tree_tests}" "subdirs(\"${binary_dir}\")\n")
endfunction()
