# AddressSanitizer (with LeakSanitizer) and UBSan for every native target of
# this tree. The first report ends the process, so a test can't pass over one.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORNWICK_SANITIZE needs clang (the sanitize preset sets it)")
endif()

set(ORNWICK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(${ORNWICK_SANITIZER_FLAGS} -fno-omit-frame-pointer
  # Coverage for the fuzzers in this tree; inert without libFuzzer.
  -fsanitize=fuzzer-no-link)
add_link_options(${ORNWICK_SANITIZER_FLAGS})
