# GoogleTest for native tests, and ornwick_add_test() that names each test
# after its build (win32., win64., sanitize.) so that all of them can run in
# one ctest call. A cross build runs its tests through CMAKE_CROSSCOMPILING_EMULATOR.
if(CMAKE_CROSSCOMPILING)
  include(OrnwickCrossGoogleTest OPTIONAL)
else()
  find_package(GTest REQUIRED)
endif()

# ornwick_add_gtest(name source...): a GoogleTest executable run as one test.
function(ornwick_add_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  add_test(NAME ${ORNWICK_TEST_PREFIX}${name} COMMAND ${name})
endfunction()
