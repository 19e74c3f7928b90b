// A seccomp filter under which chosen system calls fail with an errno of
// our choosing, as an old kernel or a strict container profile makes them.
// It binds the calling thread and every thread and child it starts, for
// good: install it only in a child process (child_process.h).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

struct FailingSyscall {
    long number;
    int error;
};

#if defined(__x86_64__)
inline constexpr std::uint32_t SeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t SeccompArch = AUDIT_ARCH_AARCH64;
#endif

// False, with errno set, where no filter can be installed: qemu's user mode
// refuses them (EINVAL), since they would filter the emulator's own calls.
inline bool FailSyscalls(const std::vector<FailingSyscall>& failing)
{
#ifdef SECCOMP_RET_ERRNO
    std::vector<sock_filter> program = {
        // Calls of another ABI (i386 on x86_64) pass: the code under test makes none.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const FailingSyscall& call : failing) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    (void)failing;
    errno = ENOSYS;
    return false;
#endif
}
