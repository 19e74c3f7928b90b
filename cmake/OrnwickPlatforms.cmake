# The natives the jar carries, from java/natives.table, for every part of
# the build that names one: ORNWICK_NATIVE_ENTRY_<tree> is the entry under
# natives/ (<folder>/<file>) of the native that <tree> builds ("host" for
# this tree's own; ORNWICK_PLATFORM_TREES lists them), and the loader's lookup is written from the same rows
# into ORNWICK_GENERATED_JAVA (Platforms.java), which the classes and the
# sources jar take in.
set(ORNWICK_PLATFORM_TABLE "${PROJECT_SOURCE_DIR}/java/natives.table")
set(ORNWICK_GENERATED_JAVA "${CMAKE_BINARY_DIR}/generated-java")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORNWICK_PLATFORM_TABLE}")

file(STRINGS "${ORNWICK_PLATFORM_TABLE}" _platform_lines REGEX "^[ \t]*[^# \t]")
set(ORNWICK_PLATFORM_ROWS "")
set(ORNWICK_PLATFORM_TREES "")
foreach(_line IN LISTS _platform_lines)
  string(STRIP "${_line}" _line)
  string(REGEX REPLACE "[ \t]+" ";" _columns "${_line}")
  list(LENGTH _columns _count)
  if(NOT _count EQUAL 5)
    message(FATAL_ERROR "${ORNWICK_PLATFORM_TABLE}: \"${_line}\" has ${_count} columns, not 5")
  endif()
  list(GET _columns 0 _os_name)
  list(GET _columns 1 _os_arch)
  list(GET _columns 2 _folder)
  list(GET _columns 3 _file)
  list(GET _columns 4 _tree)
  set(ORNWICK_NATIVE_ENTRY_${_tree} "${_folder}/${_file}")
  list(APPEND ORNWICK_PLATFORM_TREES "${_tree}")
  string(APPEND ORNWICK_PLATFORM_ROWS "            {\"${_os_name}\", \"${_os_arch}\", \"${_folder}\", \"${_file}\"},\n")
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/java/Platforms.java.in"
  "${ORNWICK_GENERATED_JAVA}/com/quelbrin/ornwick/Platforms.java" @ONLY)
