#include "platform/linux/machine_key.h"

#include "platform/linux/fork_wiped.h"
#include "platform/linux/key_file.h"
#include "platform/linux/key_notice.h"

#include <sodium.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long a kept key is used without looking at its file again.
constexpr std::int64_t CheckIntervalNanos = 1000000000;

constexpr unsigned KeyWords = MachineKeyBytes / 8;
constexpr unsigned IdentityWords = sizeof(KeyFileIdentity::fields) / 8;

enum SlotState : std::uint64_t { NoKey = 0, Settled = 1, Unsettled = 2 };

// A key and the identity of the file it came from. Every field is an atomic
// so that readers may copy it while a writer changes it; they then notice
// the change (see CachedKey) and copy again.
struct KeySlot {
    std::atomic<std::uint64_t> state;
    std::atomic<std::uint64_t> generation;
    std::atomic<std::uint64_t> key[KeyWords];
    std::atomic<std::uint64_t> identity[IdentityWords];
};

// The key of one path, in memory from sodium_malloc: locked, between guard
// pages and left out of core dumps. Entries are freed only when the library
// is unloaded (a reader may hold one at any other time), but a key in them
// is wiped once replaced.
//
// Two slots, and version says which one readers copy: slots[version & 1].
// A writer fills the other slot, then bumps version, then wipes the slot it
// left. A reader copies the slot that version names and then reads version
// again: unchanged means no writer touched that slot meanwhile (a writer
// bumps version before it touches a slot readers may be in). Readers never
// wait for writers and writers never wait for readers; writers take turns
// through a lock held only while they copy bytes, never across a call to
// the kernel. That lock lives in memory every child finds wiped, so a child
// of a process whose writer was halfway never finds it taken for good; a
// slot left half written there is one no reader uses.
struct CachedKey {
    CachedKey* next;
    char* path;
    std::atomic<std::uint64_t> version;
    std::atomic<std::int64_t> checkedAt; // monotonic nanoseconds of the last check
    std::atomic<bool> hadKey; // a key was read for this path: none is made for it again
    KeySlot slots[2];
};

// What a reader takes out of a slot.
struct KeyCopy {
    std::uint64_t state;
    std::uint64_t generation;
    std::uint64_t key[KeyWords];
    KeyFileIdentity identity;
};

// The cache only grows (a path once seen keeps its entry), so readers walk
// it without the lock.
std::atomic<CachedKey*> cachedKeys{nullptr};

// The writers' lock, in a page that every child finds wiped (unlocked). The
// first caller maps it; one that loses the race to publish its page unmaps
// that and takes the winner's. Null while no page can be had.
std::atomic<void*> writerLockPage{nullptr};

// Numbers every key put in any slot, never 0 and never used twice in a
// process, so that a number names the one key it came with.
std::atomic<std::uint64_t> lastGeneration{0};

std::atomic<std::uint32_t>* WriterLock()
{
    void* page = writerLockPage.load(std::memory_order_acquire);
    if (page == nullptr) {
        void* fresh = MapForkWipedPage();
        if (fresh == nullptr)
            return nullptr;
        if (writerLockPage.compare_exchange_strong(page, fresh, std::memory_order_acq_rel))
            page = fresh;
        else
            UnmapForkWipedPage(fresh);
    }
    return static_cast<std::atomic<std::uint32_t>*>(page);
}

void Lock(std::atomic<std::uint32_t>* lock)
{
    while (lock->exchange(1, std::memory_order_acquire) != 0)
        sched_yield();
}

void Unlock(std::atomic<std::uint32_t>* lock)
{
    lock->store(0, std::memory_order_release);
}

// CLOCK_MONOTONIC_COARSE is read in user space (vDSO), without a system call.
std::int64_t MonotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

CachedKey* FindCachedKey(const char* path)
{
    for (CachedKey* entry = cachedKeys.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (std::strcmp(entry->path, path) == 0)
            return entry;
    return nullptr;
}

// The entry for path, made when missing; null when keys can't be kept
// (no wiped page for the lock, no guarded memory): every call then reads
// the file.
CachedKey* EntryFor(const char* path)
{
    CachedKey* entry = FindCachedKey(path);
    if (entry != nullptr)
        return entry;
    std::atomic<std::uint32_t>* lock = WriterLock();
    if (lock == nullptr)
        return nullptr;
    // The path goes in the same guarded block, after the entry, rounded up
    // so that the entry stays aligned at the block's end.
    const std::size_t pathBytes = std::strlen(path) + 1;
    const std::size_t bytes = (sizeof(CachedKey) + pathBytes + alignof(CachedKey) - 1) / alignof(CachedKey)
        * alignof(CachedKey);
    void* memory = sodium_malloc(bytes);
    if (memory == nullptr)
        return nullptr;
    auto* fresh = new (memory) CachedKey();
    fresh->path = reinterpret_cast<char*>(fresh + 1);
    std::memcpy(fresh->path, path, pathBytes);
    Lock(lock);
    entry = FindCachedKey(path);
    if (entry == nullptr) {
        fresh->next = cachedKeys.load(std::memory_order_relaxed);
        cachedKeys.store(fresh, std::memory_order_release);
        entry = fresh;
        fresh = nullptr;
    }
    Unlock(lock);
    sodium_free(fresh);
    return entry;
}

void StoreSlot(KeySlot& slot, const KeyCopy& from)
{
    slot.state.store(from.state, std::memory_order_relaxed);
    slot.generation.store(from.generation, std::memory_order_relaxed);
    for (unsigned i = 0; i < KeyWords; ++i)
        slot.key[i].store(from.key[i], std::memory_order_relaxed);
    for (unsigned i = 0; i < IdentityWords; ++i)
        slot.identity[i].store(from.identity.fields[i], std::memory_order_relaxed);
}

// False only when writers kept changing the entry throughout.
bool CopyKey(const CachedKey& entry, KeyCopy* to)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::uint64_t version = entry.version.load(std::memory_order_acquire);
        const KeySlot& slot = entry.slots[version & 1];
        to->state = slot.state.load(std::memory_order_relaxed);
        to->generation = slot.generation.load(std::memory_order_relaxed);
        for (unsigned i = 0; i < KeyWords; ++i)
            to->key[i] = slot.key[i].load(std::memory_order_relaxed);
        for (unsigned i = 0; i < IdentityWords; ++i)
            to->identity.fields[i] = slot.identity[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (entry.version.load(std::memory_order_relaxed) == version)
            return true;
    }
    sodium_memzero(to, sizeof *to);
    return false;
}

void PublishKey(CachedKey& entry, const KeyCopy& from)
{
    std::atomic<std::uint32_t>* lock = WriterLock();
    const KeyCopy wiped{};
    Lock(lock);
    const std::uint64_t version = entry.version.load(std::memory_order_relaxed);
    // Readers that see any of the new slot's bytes also see every version
    // before this one; those that see the wiped bytes also see the bump.
    std::atomic_thread_fence(std::memory_order_release);
    StoreSlot(entry.slots[(version + 1) & 1], from);
    entry.version.store(version + 1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_release);
    StoreSlot(entry.slots[version & 1], wiped);
    Unlock(lock);
}

// A seal makes a key only in a folder that exists, lest a typo in the path
// or a volume not yet mounted lead to a second key; only the default
// folder, which a fresh machine lacks, is made as well.
KeyCreation CreationFor(const char* path, bool create)
{
    if (!create)
        return KeyCreation::Never;
    return std::strcmp(path, DefaultMachineKeyPath) == 0 ? KeyCreation::AlsoItsFolder : KeyCreation::InExistingFolder;
}

// Reads the file, keeps what it found (or wipes the kept key when it found
// none) and hands the key out; when it found none, tells the operator why,
// and when it made one, says so. A process that has had a key for the path
// makes none there again: what it sealed would open under no other key.
// Entry is null when keys can't be kept. A retired key is never made.
bool LoadKeyFile(CachedKey* entry, const char* path, bool create, bool retired, std::uint8_t key[MachineKeyBytes],
                 std::uint64_t* generation)
{
    const bool hadKey = entry != nullptr && entry->hadKey.load(std::memory_order_relaxed);
    KeyFileRead file;
    ReadKeyFile(path, hadKey || retired ? KeyCreation::Never : CreationFor(path, create), &file);
    if (!file.read && hadKey && file.problem.reason == KeyRefusal::KeyMissing)
        file.problem.reason = KeyRefusal::KeyRemoved;
    if (!file.read)
        (void)(retired ? NoticeRetiredKeyProblem(path, file.problem) : NoticeKeyProblem(path, file.problem));
    else if (file.made)
        (void)NoticeNewKey(path);
    if (file.read && entry != nullptr)
        entry->hadKey.store(true, std::memory_order_relaxed);
    std::uint64_t number = 0;
    if (entry != nullptr) {
        KeyCopy copy{};
        copy.state = !file.read ? NoKey : file.settled ? Settled : Unsettled;
        number = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
        copy.generation = number;
        std::memcpy(copy.key, file.key, MachineKeyBytes);
        copy.identity = file.identity;
        PublishKey(*entry, copy);
        entry->checkedAt.store(MonotonicNanos(), std::memory_order_relaxed);
        sodium_memzero(&copy, sizeof copy);
    }
    const bool read = file.read;
    if (read)
        std::memcpy(key, file.key, MachineKeyBytes);
    if (generation != nullptr)
        *generation = read ? number : 0;
    sodium_memzero(&file, sizeof file);
    return read;
}

// Whether the kept key still is the one at the path.
bool StillAtPath(const char* path, const KeyCopy& kept)
{
    KeyFileIdentity now;
    return kept.state == Settled && StatKeyFile(path, &now) && SameKeyFile(now, kept.identity);
}

bool AbsoluteKeyPath(const char* path)
{
    return path[0] == '/';
}

constexpr std::size_t VariableNameBytes = sizeof MachineKeyVariable - 1;

bool NamesTheVariable(const char* entry)
{
    return std::strncmp(entry, MachineKeyVariable, VariableNameBytes) == 0 && entry[VariableNameBytes] == '=';
}

// The variable's first entry in environment, as getenv finds it: its index
// in at; null when there is none.
const char* VariableEntry(char** environment, std::size_t* at)
{
    if (environment == nullptr)
        return nullptr;
    for (std::size_t i = 0; environment[i] != nullptr; ++i) {
        if (NamesTheVariable(environment[i])) {
            *at = i;
            return environment[i];
        }
    }
    return nullptr;
}

const char* PathOf(const char* entry)
{
    const char* value = entry != nullptr ? entry + VariableNameBytes + 1 : nullptr;
    return value != nullptr && value[0] != '\0' ? value : DefaultMachineKeyPath;
}

// Where the calling thread last found the variable, so that a call need not
// scan the environment as getenv does: environ then, the variable's index in
// it, that entry's pointer, and the cache entry of its path, whose copy of
// the path the entry's bytes are compared with on every call. Any change
// through setenv, putenv or unsetenv changes one of them: setenv may move
// environ, a variable set again gets an entry of its own, a string given to
// putenv changed in place fails the comparison, and unsetenv moves every
// later entry down one, the terminating null with them, leaving null in
// the slots after it: the slot at the index holds the entry's pointer only
// while the entry is still there, so a removed one is never read. Kept only
// for a set, absolute path; the default path (the variable unset or empty)
// is looked up on every call, since only a scan tells that no entry names
// the variable.
struct KeptPathLookup {
    std::uint64_t cacheEpoch;
    char** environment;
    std::size_t index;
    const char* entry;
    CachedKey* key;
};

thread_local KeptPathLookup keptPathLookup;

// Counts the releases of the cache: a thread's kept lookup names an entry
// of the cache as it was in the epoch it was made in, and no later one.
std::atomic<std::uint64_t> cacheEpoch{0};

bool StillTheVariable(char** environment, const KeptPathLookup& kept)
{
    return kept.key != nullptr && kept.cacheEpoch == cacheEpoch.load(std::memory_order_acquire)
        && environment == kept.environment && environment[kept.index] == kept.entry
        && NamesTheVariable(kept.entry) && std::strcmp(kept.entry + VariableNameBytes + 1, kept.key->path) == 0;
}

// The key's path as MachineKeyPath gives it, and its cache entry: null for
// a relative path or when keys can't be kept.
struct KeyPathEntry {
    const char* path;
    CachedKey* entry;
};

KeyPathEntry CurrentKeyPath()
{
    KeptPathLookup& kept = keptPathLookup;
    char** const environment = environ;
    if (StillTheVariable(environment, kept))
        return {kept.key->path, kept.key};
    kept = KeptPathLookup{};
    std::size_t index = 0;
    const char* entry = VariableEntry(environment, &index);
    const char* path = PathOf(entry);
    if (!AbsoluteKeyPath(path))
        return {path, nullptr};
    CachedKey* key = EntryFor(path);
    if (key != nullptr && path != DefaultMachineKeyPath)
        kept = KeptPathLookup{cacheEpoch.load(std::memory_order_relaxed), environment, index, entry, key};
    return {path, key};
}

} // namespace

const char* MachineKeyPath()
{
    std::size_t index = 0;
    return PathOf(VariableEntry(environ, &index));
}

namespace {

// at: the path, and its cache entry (null for a relative path).
bool LoadKeyAt(const KeyPathEntry& at, bool create, bool retired, std::uint8_t key[MachineKeyBytes],
               std::uint64_t* generation)
{
    const char* path = at.path;
    if (!AbsoluteKeyPath(path))
        return LoadKeyFile(nullptr, path, false, retired, key, generation); // refused, with its notice
    CachedKey* entry = at.entry;
    KeyCopy kept;
    if (entry != nullptr && CopyKey(*entry, &kept) && kept.state != NoKey) {
        // Within the interval the kept key is used as it is. After it, the
        // first caller to move checkedAt on looks at the file; the others
        // meanwhile keep using the kept key, never waiting.
        const std::int64_t now = MonotonicNanos();
        std::int64_t last = entry->checkedAt.load(std::memory_order_relaxed);
        const bool due = now - last >= CheckIntervalNanos
            && entry->checkedAt.compare_exchange_strong(last, now, std::memory_order_relaxed);
        if (!due || StillAtPath(path, kept)) {
            std::memcpy(key, kept.key, MachineKeyBytes);
            if (generation != nullptr)
                *generation = kept.generation;
            sodium_memzero(&kept, sizeof kept);
            return true;
        }
    }
    sodium_memzero(&kept, sizeof kept);
    return LoadKeyFile(entry, path, create, retired, key, generation);
}

} // namespace

bool LoadMachineKey(bool create, std::uint8_t key[MachineKeyBytes], std::uint64_t* generation)
{
    return LoadKeyAt(CurrentKeyPath(), create, false, key, generation);
}

bool LoadRetiredKey(const char* path, std::uint8_t key[MachineKeyBytes], std::uint64_t* generation)
{
    return LoadKeyAt({path, AbsoluteKeyPath(path) ? EntryFor(path) : nullptr}, false, true, key, generation);
}

void ReleaseKeptMachineKeys()
{
    cacheEpoch.fetch_add(1, std::memory_order_acq_rel);
    CachedKey* entry = cachedKeys.exchange(nullptr, std::memory_order_acq_rel);
    while (entry != nullptr) {
        CachedKey* next = entry->next;
        sodium_free(entry); // zeroes the block and unlocks it
        entry = next;
    }
    UnmapForkWipedPage(writerLockPage.exchange(nullptr, std::memory_order_acq_rel));
}

bool RecheckMachineKey(std::uint8_t key[MachineKeyBytes])
{
    const KeyPathEntry at = CurrentKeyPath();
    const char* path = at.path;
    if (!AbsoluteKeyPath(path))
        return false;
    CachedKey* entry = at.entry;
    KeyCopy kept;
    const bool unchanged = entry != nullptr && CopyKey(*entry, &kept) && StillAtPath(path, kept)
        && std::memcmp(kept.key, key, MachineKeyBytes) == 0;
    sodium_memzero(&kept, sizeof kept);
    if (unchanged)
        return false;
    std::uint8_t now[MachineKeyBytes];
    const bool other
        = LoadKeyFile(entry, path, false, false, now, nullptr) && std::memcmp(now, key, MachineKeyBytes) != 0;
    if (other)
        std::memcpy(key, now, MachineKeyBytes);
    sodium_memzero(now, sizeof now);
    return other;
}
