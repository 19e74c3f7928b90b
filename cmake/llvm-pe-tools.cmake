# LLVM's objdump and readobj, with which the surface checks read every DLL:
# they read the arm64 one too, which GNU objdump doesn't, and print its
# unwind data. Included by each Windows toolchain. (Named apart from the
# GNU objdump that build folders made before cached as ORNWICK_OBJDUMP.)
find_program(ORNWICK_LLVM_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)
find_program(ORNWICK_LLVM_READOBJ NAMES llvm-readobj-14 llvm-readobj REQUIRED)
