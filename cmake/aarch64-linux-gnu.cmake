# libOrnwickJava.so for Linux aarch64: Debian's cross compiler, libraries from
# the arm64 multiarch folders (libsodium-dev:arm64, libgtest-dev:arm64), tests
# under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES aarch64-linux-gnu-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES aarch64-linux-gnu-g++ REQUIRED)

# Headers are shared between the architectures in /usr/include; libraries are
# looked up under /usr/lib/aarch64-linux-gnu and the cross runtime alone, never
# in the host's /usr/lib/x86_64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH "/usr/aarch64-linux-gnu" "/")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH "/usr/lib/x86_64-linux-gnu")
# The host's pkg-config reads the arm64 .pc files alone (libsodium.pc), in
# place of its own search path.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# aarch64's glibc keeps the stack protector's canary, __stack_chk_guard, in
# the loader, which its libc.so names AS_NEEDED: a link without the default
# libraries (the native's) that names libc before libsodium's archive would
# leave it unresolved. Named last on every link, the loader resolves it.
set(CMAKE_CXX_STANDARD_LIBRARIES "/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1")

# Every test program runs under qemu. -L / takes the loader and glibc from the
# multiarch packages (libc6:arm64), which the arm64 JVM uses too; the cross
# toolchain's own glibc is another build, and a JVM given that loader hangs.
# Debian 12's qemu (7.2) answers madvise with success and does nothing, so a
# MADV_WIPEONFORK page is not wiped in a child: the tests of a child's nonces
# against its parent's and of a child's open subkey can't pass under it and
# are left out.
find_program(ORNWICK_QEMU_AARCH64 NAMES qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORNWICK_QEMU_AARCH64}" -L /
  -E GTEST_FILTER=-SealingTest.NoncesNeverRepeatAcrossCallsThreadsAndChildren:SealTest.ChildDerivesItsOwnOpenSubkey)
