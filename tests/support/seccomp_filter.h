// A seccomp filter under which chosen system calls fail with an errno of
// our choosing, as an old kernel or a strict container profile makes them,
// or under which the process is killed at a chosen call. It binds the
// calling thread and every thread and child it starts, for good: install it
// only in a child process (child_process.h).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

struct FailingSyscall {
    long number;
    int error;
};

#if defined(__x86_64__)
inline constexpr std::uint32_t SeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t SeccompArch = AUDIT_ARCH_AARCH64;
#endif

#ifdef SECCOMP_RET_ERRNO
// The start of every program here: calls of another ABI (i386 on x86_64)
// pass, since the code under test makes none; then the call's number is loaded.
inline std::vector<sock_filter> SeccompProgramStart()
{
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
}

// Installs program, with every call it did not decide allowed.
inline bool InstallSeccompProgram(std::vector<sock_filter> program)
{
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
#endif

// False, with errno set, where no filter can be installed: qemu's user mode
// refuses them (EINVAL), since they would filter the emulator's own calls.
inline bool FailSyscalls(const std::vector<FailingSyscall>& failing)
{
#ifdef SECCOMP_RET_ERRNO
    std::vector<sock_filter> program = SeccompProgramStart();
    for (const FailingSyscall& call : failing) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & SECCOMP_RET_DATA)));
    }
    return InstallSeccompProgram(program);
#else
    (void)failing;
    errno = ENOSYS;
    return false;
#endif
}

// Kills the calling process at its first call of syscall; with
// refuseUnnamedFiles, opening an unnamed file (O_TMPFILE) fails as on a file
// system that has none. False, with errno set, as for FailSyscalls.
inline bool KillAtSyscall(long syscall, bool refuseUnnamedFiles)
{
#ifdef SECCOMP_RET_ERRNO
    std::vector<sock_filter> program = SeccompProgramStart();
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(syscall), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    if (refuseUnnamedFiles) {
        const sock_filter refuse[] = {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        };
        program.insert(program.end(), std::begin(refuse), std::end(refuse));
    }
    return InstallSeccompProgram(program);
#else
    (void)syscall;
    (void)refuseUnnamedFiles;
    errno = ENOSYS;
    return false;
#endif
}
