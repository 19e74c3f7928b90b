#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that
# are missing, so that running it again costs nothing. With --bench, also
# those that make bench alone needs.
set -euo pipefail

packages=(
    cmake ninja-build make git g++ clang libclang-rt-14-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    openjdk-17-jdk-headless junit5
    maven libmaven-compiler-plugin-java libmaven-resources-plugin-java libmaven-jar-plugin-java
    libmaven-install-plugin-java libsurefire-java junit4 gradle
    pkgconf libsodium-dev libssl-dev libb64-dev
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
    wine wine64 wine32:i386
    g++-aarch64-linux-gnu libsodium-dev:arm64 libgtest-dev:arm64 qemu-user-static
    openjdk-17-jre-headless:arm64
    llvm-14 lld-16
    # A key sealed to a TPM: its tests run a software TPM and the tools'
    # recipe, and load the TPM stack here and under qemu for the aarch64 tree.
    swtpm tpm2-tools libtss2-dev
    libtss2-esys-3.0.2-0:arm64 libtss2-mu0:arm64 libtss2-tctildr0:arm64 libtss2-tcti-swtpm0:arm64
)
# The win-arm64 tree builds with clang (above) and lld 16, and reads every
# DLL with LLVM's objdump and readobj (llvm-14). Its tests run Debian's arm64
# Wine (wine64:arm64, libwine:arm64, libunwind8:arm64), which can't be
# installed beside the amd64 wine64: cmake/wine-arm64-run.sh fetches it with
# apt-get download into the tree's own folder, from the package lists that
# the arm64 architecture below brings.
# gnuplot draws the performance page's chart; valgrind's callgrind counts
# the instructions of every call.
bench_packages=(gnuplot-nox valgrind)
if [ "${1:-}" = "--bench" ]; then
    packages+=("${bench_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
    exit 1
fi

# The 32-bit Wine loader runs the win32 DLL's tests.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
# arm64 brings libsodium and GoogleTest to link into the aarch64 tree, and the
# JVM that runs its jar under qemu. The host's java stays the amd64 one: a
# JVM of a foreign architecture is installed below it in the alternatives.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
fi
echo "installing: ${missing[*]}"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
