# GoogleTest for the native tests, and the helpers that name every test. A
# tree that another builds names its tests <tree>.<test> (ORNWICK_TEST_PREFIX,
# given by that tree), so that one ctest call runs all of them. A cross tree
# runs its tests through CMAKE_CROSSCOMPILING_EMULATOR. Debian packages
# GoogleTest for its own architectures (libgtest-dev:arm64 for the aarch64
# tree), not for MinGW, whose trees build it from source.
set(ORNWICK_TEST_PREFIX "" CACHE STRING "Set by the tree that builds this one: <tree>.")
if(ORNWICK_WINDOWS_ARM64)
  # None for Windows on Arm, whose C host needs none.
elseif(WIN32)
  include(OrnwickCrossGoogleTest)
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ornwick_add_test(<name> COMMAND <command>... [PROPERTIES <property> <value>...])
function(ornwick_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMMAND;PROPERTIES")
  add_test(NAME ${ORNWICK_TEST_PREFIX}${name} COMMAND ${arg_COMMAND})
  if(arg_PROPERTIES)
    set_tests_properties(${ORNWICK_TEST_PREFIX}${name} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()

# ornwick_add_gtest(<name> <source>...): a GoogleTest executable. Where a
# process starts cheaply (about 5 ms here, 60 ms under qemu) each of its
# cases is a test of its own, <tree>.<name>.<Suite>.<Case>, listed from the
# built program (through the emulator in a cross tree), and a case that calls
# GTEST_SKIP shows as skipped (gtest_discover_tests gives every case the
# SKIP_REGULAR_EXPRESSION for it). Cases that share nothing but the machine
# run in parallel: each takes its folders from mkdtemp (key_folder.h), and
# umask, rlimits and privileges belong to its own process. Under Wine, where
# each start costs about two seconds, the program is one test, <tree>.<name>.
function(ornwick_add_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  if(WIN32)
    ornwick_add_test(${name} COMMAND ${name})
  else()
    gtest_discover_tests(${name}
      TEST_PREFIX "${ORNWICK_TEST_PREFIX}${name}."
      DISCOVERY_TIMEOUT 120
      NO_PRETTY_VALUES)
  endif()
endfunction()
