# ornwick_native_flags: linked by every target the library is made of. That
# code throws nothing and asks no object its type, so it is compiled without
# the support for either; with library_heap.cpp as its operator new and
# delete, the library needs nothing of the C++ runtime. Linked privately, so
# the tests that link those targets keep both.
add_library(ornwick_native_flags INTERFACE)
if(NOT MSVC)
  target_compile_options(ornwick_native_flags INTERFACE -fno-exceptions -fno-rtti)
endif()
