# FindSodium: libsodium as the imported target Sodium::sodium, its static
# archive, so that the library needs nothing of libsodium where it runs
# (linux.cmake keeps that copy private to it). libsodium.pc, read through
# pkg-config where there is one, says where the archive and sodium.h are;
# pkg-config's own link line names the shared library, so it isn't used.
# A cross tree's toolchain points pkg-config at its own architecture's .pc
# files (aarch64-linux-gnu.cmake).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_SODIUM QUIET libsodium)
endif()
find_path(Sodium_INCLUDE_DIR sodium.h HINTS ${PC_SODIUM_INCLUDEDIR})
find_library(Sodium_LIBRARY NAMES libsodium.a HINTS ${PC_SODIUM_LIBDIR})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Sodium REQUIRED_VARS Sodium_LIBRARY Sodium_INCLUDE_DIR
  VERSION_VAR PC_SODIUM_VERSION)
if(Sodium_FOUND AND NOT TARGET Sodium::sodium)
  # Global, so that the benchmarks beside the layer that finds it link it too.
  add_library(Sodium::sodium STATIC IMPORTED GLOBAL)
  set_target_properties(Sodium::sodium PROPERTIES
    IMPORTED_LOCATION "${Sodium_LIBRARY}" INTERFACE_INCLUDE_DIRECTORIES "${Sodium_INCLUDE_DIR}")
endif()
