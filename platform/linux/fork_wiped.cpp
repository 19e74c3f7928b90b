#include "platform/linux/fork_wiped.h"

#include <sodium.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

static_assert(sizeof(ThreadSealState) <= 4096, "the thread's state must fit the smallest page");

// The page of one thread, unmapped when the thread ends. A seal made later
// still on that thread (from another exit handler) finds no page and keeps
// no state.
struct ThreadPage {
    void* page = nullptr;
    bool tried = false;
    ~ThreadPage()
    {
        // It holds a subkey: zeroed here rather than trusting that the
        // kernel zeroes the page before it is handed out again.
        if (page != nullptr)
            sodium_memzero(page, sizeof(ThreadSealState));
        UnmapForkWipedPage(page);
        page = nullptr;
    }
};

thread_local ThreadPage threadPage;

// glibc answers from what the kernel told it at start-up.
std::size_t PageBytes()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

void* MapForkWipedPage()
{
    void* page = mmap(nullptr, PageBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return nullptr;
    if (madvise(page, PageBytes(), MADV_WIPEONFORK) != 0 || madvise(page, PageBytes(), MADV_DONTDUMP) != 0) {
        munmap(page, PageBytes());
        return nullptr;
    }
    return page;
}

void UnmapForkWipedPage(void* page)
{
    if (page != nullptr)
        munmap(page, PageBytes());
}

ThreadSealState* CurrentThreadSealState()
{
    ThreadPage& mine = threadPage;
    if (!mine.tried) {
        mine.tried = true;
        mine.page = MapForkWipedPage();
        // Kept out of swap like the key it derives from, where RLIMIT_MEMLOCK
        // leaves room; munmap unlocks it.
        if (mine.page != nullptr)
            (void)mlock(mine.page, PageBytes());
    }
    return static_cast<ThreadSealState*>(mine.page);
}
