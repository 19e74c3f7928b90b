#include "platform/linux/thread_state.h"

#include "platform/linux/fork_wiped.h"

#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <pthread.h>
#include <sys/mman.h>

// glibc 2.34 moved the pthread key functions from libpthread.so.0 into libc
// under a new symbol version; the library binds the versions they had
// before, which every glibc for this processor has (in libpthread.so.0,
// which the library needs for them, before 2.34; in libc, for old
// programs, since), so that it loads on the glibc it did.
#if defined(__x86_64__)
#define ORNWICK_PTHREAD_KEY_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define ORNWICK_PTHREAD_KEY_VERSION "GLIBC_2.17"
#endif
#ifdef ORNWICK_PTHREAD_KEY_VERSION
__asm__(".symver pthread_key_create, pthread_key_create@" ORNWICK_PTHREAD_KEY_VERSION);
__asm__(".symver pthread_key_delete, pthread_key_delete@" ORNWICK_PTHREAD_KEY_VERSION);
__asm__(".symver pthread_getspecific, pthread_getspecific@" ORNWICK_PTHREAD_KEY_VERSION);
__asm__(".symver pthread_setspecific, pthread_setspecific@" ORNWICK_PTHREAD_KEY_VERSION);
#endif

namespace {

static_assert(sizeof(ThreadSealState) <= 4096, "the thread's state must fit the smallest page");

// Every thread's page, for the unload to release: slots in chunks, each
// holding a page or null. A thread takes a free slot, and the pthread key
// holds that slot for it, so that its end frees the slot for another. No
// lock: a child whose parent was halfway through taking or freeing a slot
// finds it either taken or free (its parent's other threads' slots stay
// taken, their pages wiped, until an unload in the child). The first chunk
// is the library's own; one is added when every slot is taken.
constexpr unsigned SlotsPerChunk = 64;

struct Chunk {
    std::atomic<void*> slots[SlotsPerChunk];
    std::atomic<Chunk*> next;
};

Chunk firstChunk{};

// The slot of a thread that got no page: it is not asked again.
std::atomic<void*> noPage{nullptr};

enum KeyState : int { NoKeyYet, KeyBeingMade, KeyMade, NoKeyLeft };
std::atomic<int> keyState{NoKeyYet};
pthread_key_t pageKey;

// The page held a subkey: zeroed here rather than trusting that the kernel
// zeroes it before handing it out again. munmap unlocks it.
void Release(void* page)
{
    if (page == nullptr)
        return;
    sodium_memzero(page, sizeof(ThreadSealState));
    UnmapForkWipedPage(page);
}

// glibc calls it as the thread ends.
void ReleaseThreadPage(void* slot)
{
    Release(static_cast<std::atomic<void*>*>(slot)->exchange(nullptr, std::memory_order_acq_rel));
}

// The key, made by the first thread that asks; false while another makes it
// (that thread's caller keeps no state this once) and when none is left.
bool PageKey(pthread_key_t* key)
{
    int state = keyState.load(std::memory_order_acquire);
    if (state == NoKeyYet && keyState.compare_exchange_strong(state, KeyBeingMade, std::memory_order_acq_rel)) {
        state = pthread_key_create(&pageKey, ReleaseThreadPage) == 0 ? KeyMade : NoKeyLeft;
        keyState.store(state, std::memory_order_release);
    }
    if (state != KeyMade)
        return false;
    *key = pageKey;
    return true;
}

// A free slot, now holding page; null when every slot is taken and no chunk
// can be added.
std::atomic<void*>* TakeSlot(void* page)
{
    for (Chunk* chunk = &firstChunk;;) {
        for (std::atomic<void*>& slot : chunk->slots) {
            void* free = nullptr;
            if (slot.load(std::memory_order_relaxed) == nullptr
                && slot.compare_exchange_strong(free, page, std::memory_order_acq_rel))
                return &slot;
        }
        Chunk* next = chunk->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            void* memory = std::calloc(1, sizeof(Chunk));
            if (memory == nullptr)
                return nullptr;
            Chunk* fresh = new (memory) Chunk{};
            if (chunk->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel))
                next = fresh;
            else
                std::free(memory);
        }
        chunk = next;
    }
}

void ReleaseSlots(Chunk& chunk)
{
    for (std::atomic<void*>& slot : chunk.slots)
        Release(slot.exchange(nullptr, std::memory_order_acq_rel));
}

} // namespace

ThreadSealState* CurrentThreadSealState()
{
    pthread_key_t key;
    if (!PageKey(&key))
        return nullptr;
    auto* slot = static_cast<std::atomic<void*>*>(pthread_getspecific(key));
    if (slot == nullptr) {
        void* page = MapForkWipedPage();
        // Kept out of swap like the key it derives from, where
        // RLIMIT_MEMLOCK leaves room.
        if (page != nullptr)
            (void)mlock(page, ForkWipedPageBytes());
        slot = page != nullptr ? TakeSlot(page) : nullptr;
        if (slot == nullptr) {
            UnmapForkWipedPage(page);
            slot = &noPage;
        }
        if (pthread_setspecific(key, slot) != 0) {
            ReleaseThreadPage(slot);
            return nullptr;
        }
    }
    return static_cast<ThreadSealState*>(slot->load(std::memory_order_relaxed));
}

void ReleaseThreadSealStates()
{
    if (keyState.load(std::memory_order_acquire) == KeyMade)
        (void)pthread_key_delete(pageKey);
    keyState.store(NoKeyYet, std::memory_order_release);
    Chunk* added = firstChunk.next.exchange(nullptr, std::memory_order_acq_rel);
    ReleaseSlots(firstChunk);
    while (added != nullptr) {
        Chunk* next = added->next.load(std::memory_order_relaxed);
        ReleaseSlots(*added);
        std::free(added);
        added = next;
    }
}
