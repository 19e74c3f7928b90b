#include "platform/linux/fork_wiped.h"

#include <sys/mman.h>
#include <unistd.h>

std::size_t ForkWipedPageBytes()
{
    // glibc answers from what the kernel told it at start-up.
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void* MapForkWipedPage()
{
    const std::size_t bytes = ForkWipedPageBytes();
    void* page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return nullptr;
    if (madvise(page, bytes, MADV_WIPEONFORK) != 0 || madvise(page, bytes, MADV_DONTDUMP) != 0) {
        munmap(page, bytes);
        return nullptr;
    }
    return page;
}

void UnmapForkWipedPage(void* page)
{
    if (page != nullptr)
        munmap(page, ForkWipedPageBytes());
}
