// A fault for the surface check: a function that makes a stack frame and
// has no unwind data, written in assembly without the unwind directives the
// compiler would add, so that Windows couldn't unwind through it.
#if defined(__x86_64__)
__asm__(".text\n"
        ".globl OrnwickFrameWithoutUnwind\n"
        ".def OrnwickFrameWithoutUnwind; .scl 2; .type 32; .endef\n"
        "OrnwickFrameWithoutUnwind:\n"
        "    pushq %rbp\n"
        "    movq %rsp, %rbp\n"
        "    popq %rbp\n"
        "    ret\n");
#elif defined(__aarch64__)
__asm__(".text\n"
        ".globl OrnwickFrameWithoutUnwind\n"
        ".def OrnwickFrameWithoutUnwind; .scl 2; .type 32; .endef\n"
        "OrnwickFrameWithoutUnwind:\n"
        "    stp x29, x30, [sp, #-16]!\n"
        "    mov x29, sp\n"
        "    ldp x29, x30, [sp], #16\n"
        "    ret\n");
#endif
