#include "platform/linux/user_namespace.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The kernel's overflow uid when its setting can't be read.
constexpr uid_t DefaultOverflowUid = 65534;

// What was found, for which effective uid: (euid + 1) << 1 | ambiguous;
// 0 before it is first asked.
std::atomic<std::uint64_t> found{0};

// Up to size - 1 bytes of a small file of /proc, ended by a zero byte;
// false when it can't be read or is longer.
bool ReadProcFile(const char* path, char* text, std::size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, text + length, size - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (length += static_cast<std::size_t>(n)) >= size)
            break;
    }
    close(fd);
    if (length >= size)
        return false;
    text[length] = '\0';
    return true;
}

bool Ambiguous(uid_t euid)
{
    char text[128];
    unsigned long overflow = DefaultOverflowUid;
    if (ReadProcFile("/proc/sys/kernel/overflowuid", text, sizeof text))
        (void)std::sscanf(text, "%lu", &overflow);
    if (euid != overflow)
        return false;
    // The identity is one line, "0 0 4294967295"; anything else maps fewer.
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    int end = 0;
    return !ReadProcFile("/proc/self/uid_map", text, sizeof text)
        || std::sscanf(text, " %lu %lu %lu %n", &inside, &outside, &count, &end) != 3 || text[end] != '\0'
        || inside != 0 || outside != 0 || count != 4294967295ul;
}

} // namespace

bool OwnUidIsAmbiguous()
{
    const uid_t euid = geteuid();
    const std::uint64_t key = (static_cast<std::uint64_t>(euid) + 1) << 1;
    const std::uint64_t known = found.load(std::memory_order_relaxed);
    if ((known & ~std::uint64_t{1}) == key)
        return (known & 1) != 0;
    const bool ambiguous = Ambiguous(euid);
    found.store(key | (ambiguous ? 1 : 0), std::memory_order_relaxed);
    return ambiguous;
}

bool OpenableAsOwner(int folder, const char* name, int flags)
{
    const int fd = openat(folder, name, O_RDONLY | O_NOATIME | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
