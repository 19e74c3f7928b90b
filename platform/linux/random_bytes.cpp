#include "platform/linux/random_bytes.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The system call itself, as libsodium makes it: glibc's getrandom() is
// 2.25's, and the call is what a seccomp profile refuses. Never the vDSO's
// getrandom (glibc 2.41's getrandom() uses it), whose state is process
// memory that two restores of one checkpoint both resume (nonce.h).
bool FromGetrandom(std::uint8_t* out, std::size_t size)
{
    while (size > 0) {
        const long got = syscall(SYS_getrandom, out, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Only the kernel's random device: a chroot may hold a file of that name.
bool IsUrandom(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 9;
}

bool FromUrandom(std::uint8_t* out, std::size_t size)
{
    int fd;
    do
        fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool whole = IsUrandom(fd);
    while (whole && size > 0) {
        const ssize_t got = read(fd, out, size);
        if (got < 0 && errno == EINTR)
            continue;
        whole = got > 0;
        if (whole) {
            out += got;
            size -= static_cast<std::size_t>(got);
        }
    }
    close(fd);
    return whole;
}

} // namespace

bool DrawRandomBytes(void* out, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(out);
    return FromGetrandom(bytes, size) || FromUrandom(bytes, size);
}
