# The bridge's size limits that the command line needs, read from
# bridge/sizes.h into Limits.java (in ORNWICK_GENERATED_JAVA, beside
# Platforms.java): each constant's expression, with the constants read
# before it put in and C++'s u suffixes dropped, worked out by math(EXPR).
set(_ornwick_sizes "${PROJECT_SOURCE_DIR}/bridge/sizes.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_ornwick_sizes}")
file(READ "${_ornwick_sizes}" _sizes_text)
set(_limits_read "")
foreach(name IN ITEMS JavaMaxArrayLength LongestProtectedBlob)
  if(NOT _sizes_text MATCHES "inline constexpr std::uint64_t ${name} = ([^;]+);")
    message(FATAL_ERROR "${_ornwick_sizes}: no \"inline constexpr std::uint64_t ${name} = ...;\" for the build to read")
  endif()
  set(_expression "${CMAKE_MATCH_1}")
  foreach(known IN LISTS _limits_read)
    string(REPLACE "${known}" "${ORNWICK_LIMIT_${known}}" _expression "${_expression}")
  endforeach()
  string(REGEX REPLACE "(0[xX][0-9A-Fa-f]+|[0-9]+)[uU]" "\\1" _expression "${_expression}")
  math(EXPR ORNWICK_LIMIT_${name} "${_expression}")
  if(ORNWICK_LIMIT_${name} LESS 0 OR ORNWICK_LIMIT_${name} GREATER 2147483647)
    message(FATAL_ERROR "${_ornwick_sizes}: ${name} is ${ORNWICK_LIMIT_${name}}, which is no Java int")
  endif()
  list(APPEND _limits_read ${name})
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/java/Limits.java.in"
  "${ORNWICK_GENERATED_JAVA}/com/quelbrin/ornwick/Limits.java" @ONLY)
