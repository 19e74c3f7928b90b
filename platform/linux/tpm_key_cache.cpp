#include "platform/linux/tpm_key_cache.h"

#include "platform/linux/fork_wiped.h"
#include "platform/linux/tpm_key.h"

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::size_t DigestBytes = 32;
// The ring's keys and the current one, with room to spare.
constexpr unsigned KeptKeys = 20;

enum EntryState : std::uint8_t { Free = 0, Unsealed, Failed };

struct Entry {
    std::uint8_t state;
    KeyRefusal reason;
    int error;
    std::int64_t madeAt; // monotonic seconds
    std::uint8_t digest[DigestBytes];
    std::uint8_t key[MachineKeyBytes];
    char where[96]; // the library or device a failure names
};

// All in one page that every child finds wiped, and so empty and idle: a
// child of a process in the middle of an unseal starts afresh.
struct Cache {
    std::atomic<std::uint32_t> lock;     // held only while entries are copied
    std::uint32_t unsealing;             // a thread is talking to the TPM
    std::atomic<std::uint32_t> finished; // bumped (a futex word) when it is done
    std::uint64_t unseals;
    Entry entries[KeptKeys];
};
static_assert(sizeof(Cache) <= 4096, "the cache must fit the smallest page");

// Released only when the library is unloaded (ReleaseUnsealedKeys), never
// as the process exits: a thread may be in it then.
std::atomic<Cache*> cachePage{nullptr};

// Null when no wiped page can be had: every read then unseals.
Cache* TheCache()
{
    Cache* cache = cachePage.load(std::memory_order_acquire);
    if (cache != nullptr)
        return cache;
    void* fresh = MapForkWipedPage();
    if (fresh == nullptr)
        return nullptr;
    (void)mlock(fresh, sizeof(Cache)); // kept out of swap where RLIMIT_MEMLOCK allows
    if (cachePage.compare_exchange_strong(cache, static_cast<Cache*>(fresh), std::memory_order_acq_rel))
        return static_cast<Cache*>(fresh);
    UnmapForkWipedPage(fresh);
    return cache;
}

void Lock(Cache* cache)
{
    while (cache->lock.exchange(1, std::memory_order_acquire) != 0)
        sched_yield();
}

void Unlock(Cache* cache)
{
    cache->lock.store(0, std::memory_order_release);
}

std::int64_t MonotonicMillis()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until finished moves from seen, or for millis at most.
void WaitFinished(Cache* cache, std::uint32_t seen, std::int64_t millis)
{
    timespec timeout{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000};
    (void)syscall(SYS_futex, &cache->finished, FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

Entry* Find(Cache* cache, const std::uint8_t digest[DigestBytes])
{
    for (Entry& entry : cache->entries)
        if (entry.state != Free && std::memcmp(entry.digest, digest, DigestBytes) == 0)
            return &entry;
    return nullptr;
}

// A free entry, else a failure, else the oldest key, wiped.
Entry* Room(Cache* cache)
{
    Entry* room = &cache->entries[0];
    for (Entry& entry : cache->entries) {
        if (entry.state == Free)
            return &entry;
        if ((entry.state == Failed) != (room->state == Failed) ? entry.state == Failed
                                                                 : entry.madeAt < room->madeAt)
            room = &entry;
    }
    sodium_memzero(room, sizeof *room);
    return room;
}

// What a kept entry gives the caller. False when it is a failure.
bool Give(const Entry& entry, std::uint8_t key[MachineKeyBytes], KeyProblem* problem)
{
    if (entry.state == Unsealed) {
        std::memcpy(key, entry.key, MachineKeyBytes);
        return true;
    }
    problem->reason = entry.reason;
    problem->error = entry.error;
    if (entry.where[0] != '\0')
        std::memcpy(problem->where, entry.where, sizeof entry.where);
    return false;
}

void Keep(Cache* cache, const std::uint8_t digest[DigestBytes], bool unsealed, const std::uint8_t key[MachineKeyBytes],
          const KeyProblem& problem, bool whereChanged)
{
    Entry* entry = Find(cache, digest);
    if (entry == nullptr)
        entry = Room(cache);
    entry->state = unsealed ? Unsealed : Failed;
    entry->reason = problem.reason;
    entry->error = problem.error;
    entry->madeAt = MonotonicMillis() / 1000;
    std::memcpy(entry->digest, digest, DigestBytes);
    std::memcpy(entry->key, key, MachineKeyBytes);
    entry->where[0] = '\0';
    if (whereChanged) {
        std::memcpy(entry->where, problem.where, sizeof entry->where - 1);
        entry->where[sizeof entry->where - 1] = '\0';
    }
}

bool ReadAll(int fd, std::uint8_t* bytes, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One unseal, counted; where tells whether the problem names another place.
bool UnsealCounted(Cache* cache, const std::uint8_t* file, std::size_t size, std::uint8_t key[MachineKeyBytes],
                   KeyProblem* problem, bool* whereChanged)
{
    char where[sizeof problem->where];
    std::memcpy(where, problem->where, sizeof where);
    const bool unsealed = UnsealTpmKey(file, size, key, problem);
    if (cache != nullptr) {
        Lock(cache);
        ++cache->unseals;
        Unlock(cache);
    }
    *whereChanged = std::strcmp(where, problem->where) != 0;
    return unsealed;
}

} // namespace

bool ReadTpmKeyFile(int fd, std::uint64_t size, std::uint8_t key[MachineKeyBytes], KeyProblem* problem)
{
    sodium_memzero(key, MachineKeyBytes);
    std::uint8_t file[TpmKeyMaxBytes];
    if (!TpmKeySize(size) || !ReadAll(fd, file, static_cast<std::size_t>(size))) {
        problem->reason = TpmKeySize(size) ? KeyRefusal::KeyUnreadable : KeyRefusal::KeySize;
        problem->error = TpmKeySize(size) ? errno : 0;
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(size);
    std::uint8_t digest[DigestBytes];
    crypto_generichash(digest, sizeof digest, file, bytes, nullptr, 0);
    Cache* cache = TheCache();
    bool whereChanged = false;
    if (cache == nullptr)
        return UnsealCounted(nullptr, file, bytes, key, problem, &whereChanged);

    const std::int64_t deadline = MonotonicMillis() + TpmWaitMillis;
    Lock(cache);
    for (;;) {
        const Entry* kept = Find(cache, digest);
        if (kept != nullptr
            && (kept->state == Unsealed || MonotonicMillis() / 1000 - kept->madeAt < TpmRetrySeconds)) {
            const bool had = Give(*kept, key, problem);
            Unlock(cache);
            return had;
        }
        if (cache->unsealing == 0)
            break;
        const std::uint32_t seen = cache->finished.load(std::memory_order_relaxed);
        Unlock(cache);
        const std::int64_t left = deadline - MonotonicMillis();
        if (left <= 0) {
            problem->reason = KeyRefusal::TpmBusy;
            problem->error = 0;
            return false;
        }
        WaitFinished(cache, seen, left);
        Lock(cache);
    }
    cache->unsealing = 1;
    Unlock(cache);

    const bool unsealed = UnsealCounted(cache, file, bytes, key, problem, &whereChanged);

    Lock(cache);
    Keep(cache, digest, unsealed, key, *problem, whereChanged);
    cache->unsealing = 0;
    cache->finished.fetch_add(1, std::memory_order_release);
    Unlock(cache);
    (void)syscall(SYS_futex, &cache->finished, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    return unsealed;
}

std::uint64_t TpmUnsealCount()
{
    Cache* cache = TheCache();
    if (cache == nullptr)
        return 0;
    Lock(cache);
    const std::uint64_t unseals = cache->unseals;
    Unlock(cache);
    return unseals;
}

void ReleaseUnsealedKeys()
{
    Cache* cache = cachePage.exchange(nullptr, std::memory_order_acq_rel);
    if (cache != nullptr)
        sodium_memzero(cache, sizeof *cache);
    UnmapForkWipedPage(cache);
}
