#include "platform/linux/key_ring.h"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <limits.h>
#include <sched.h>
#include <time.h>

namespace {

// How long a listing of the ring is used before the folder is listed again.
constexpr std::int64_t ListIntervalNanos = 1000000000;

// A lock taken at most this many times over before a caller lists the ring
// itself: it is held only while a listing is copied, so it is found taken
// for longer only in a child forked while another thread held it.
constexpr int LockAttempts = 1000;

// The names of one ring, newest first. Names are no secret.
struct RingListing {
    char folder[PATH_MAX]; // "" when nothing was listed yet
    std::int64_t listedAt; // monotonic nanoseconds
    std::uint64_t keyGeneration; // of the machine key when it was listed
    unsigned count;
    char names[MaxRetiredKeys][NAME_MAX + 1];
};

RingListing lastListing;
std::atomic<std::uint32_t> listingLock{0};

std::int64_t MonotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool TakeListingLock()
{
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        if (listingLock.exchange(1, std::memory_order_acquire) == 0)
            return true;
        sched_yield();
    }
    return false;
}

void ReleaseListingLock()
{
    listingLock.store(0, std::memory_order_release);
}

// Inserts name into the listing, kept newest (greatest) first, dropping the
// oldest past MaxRetiredKeys.
void Insert(RingListing* listing, const char* name)
{
    unsigned at = 0;
    while (at < listing->count && std::strcmp(listing->names[at], name) > 0)
        ++at;
    if (at == MaxRetiredKeys)
        return;
    const unsigned last = listing->count < MaxRetiredKeys ? listing->count : MaxRetiredKeys - 1;
    for (unsigned i = last; i > at; --i)
        std::memcpy(listing->names[i], listing->names[i - 1], sizeof listing->names[i]);
    std::snprintf(listing->names[at], sizeof listing->names[at], "%s", name);
    if (listing->count < MaxRetiredKeys)
        ++listing->count;
}

// Lists the ring's folder; what is in it is read under the trust rule key
// by key, so the listing itself trusts nothing. No folder is an empty ring.
void ListRing(RingListing* listing)
{
    listing->count = 0;
    DIR* entries = opendir(listing->folder);
    if (entries == nullptr)
        return;
    while (const dirent* entry = readdir(entries))
        if (entry->d_name[0] != '.')
            Insert(listing, entry->d_name);
    closedir(entries);
}

// The names of the ring at folder, listed at most once a second under one
// machine key.
void RingNames(const char* folder, std::uint64_t keyGeneration, RingListing* listing)
{
    const std::int64_t now = MonotonicNanos();
    if (TakeListingLock()) {
        const bool fresh = lastListing.folder[0] != '\0' && std::strcmp(lastListing.folder, folder) == 0
            && now - lastListing.listedAt < ListIntervalNanos && lastListing.keyGeneration == keyGeneration;
        if (fresh)
            *listing = lastListing;
        ReleaseListingLock();
        if (fresh)
            return;
    }
    std::snprintf(listing->folder, sizeof listing->folder, "%s", folder);
    listing->listedAt = now;
    listing->keyGeneration = keyGeneration;
    ListRing(listing);
    if (TakeListingLock()) {
        lastListing = *listing;
        ReleaseListingLock();
    }
}

} // namespace

bool TryRetiredKeys(KeyTrial trial, void* context, std::uint64_t currentGeneration)
{
    const char* keyPath = MachineKeyPath();
    char folder[PATH_MAX];
    const int length = std::snprintf(folder, sizeof folder, "%s%s", keyPath, RetiredKeysSuffix);
    if (keyPath[0] != '/' || length < 0 || static_cast<std::size_t>(length) >= sizeof folder)
        return false;
    RingListing listing;
    RingNames(folder, currentGeneration, &listing);
    bool opened = false;
    std::uint8_t key[MachineKeyBytes];
    for (unsigned i = 0; i < listing.count && !opened; ++i) {
        char path[PATH_MAX];
        std::uint64_t generation = 0;
        const int pathLength = std::snprintf(path, sizeof path, "%s/%s", folder, listing.names[i]);
        opened = pathLength > 0 && static_cast<std::size_t>(pathLength) < sizeof path
            && LoadRetiredKey(path, key, &generation) && trial(context, key, generation);
    }
    sodium_memzero(key, sizeof key);
    return opened;
}
