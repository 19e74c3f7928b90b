# What makes two builds of one commit byte-identical, wherever and whenever
# they run: no folder of the build in what the compiler writes (debug info,
# __FILE__), and one time for whatever records a time, the commit's own.
# SOURCE_DATE_EPOCH, as packagers set it, takes its place; without either
# (a tree that is no git checkout) the time is now, and builds differ. Read
# when the tree is configured, as `make` does every time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ORNWICK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE ORNWICK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT ORNWICK_SOURCE_DATE_EPOCH)
    string(TIMESTAMP ORNWICK_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "No commit and no SOURCE_DATE_EPOCH: the natives and the jar carry the time of this configure")
  endif()
endif()
# string(TIMESTAMP) takes the time from SOURCE_DATE_EPOCH when it is set: jar
# and javadoc want it as a date.
set(ENV{SOURCE_DATE_EPOCH} "${ORNWICK_SOURCE_DATE_EPOCH}")
string(TIMESTAMP ORNWICK_SOURCE_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)

if(NOT MSVC)
  # The last map that matches wins, so that a build folder inside the source
  # tree is named by its own.
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()
