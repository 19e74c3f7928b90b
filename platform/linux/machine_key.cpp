#include "platform/linux/machine_key.h"

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ReadKeyFile(const char* path, std::uint8_t key[MachineKeyBytes])
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == MachineKeyBytes;
    std::size_t got = 0;
    while (ok && got < MachineKeyBytes) {
        const ssize_t n = read(fd, key + got, MachineKeyBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (!ok)
        sodium_memzero(key, MachineKeyBytes);
    return ok;
}

// mkdir -p for the key's folder; folders that exist already are left as they are.
bool MakeParentFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the key file unless something already stands at the path. Success
// means only that a file may now be there; the caller reads whichever won.
void CreateKeyFile(const std::string& path)
{
    if (!MakeParentFolders(path))
        return;
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC); // mode 0600
    if (fd < 0)
        return;

    std::uint8_t fresh[MachineKeyBytes];
    randombytes_buf(fresh, sizeof fresh);
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, fresh, sizeof fresh) && fsync(fd) == 0;
    sodium_memzero(fresh, sizeof fresh);
    close(fd);

    // link() never replaces: the first complete key to arrive stays.
    if (written)
        (void)link(temporary.c_str(), path.c_str());
    unlink(temporary.c_str());
}

// A key read from its file, kept for the life of the process, as the
// platform's own service keeps its keys: no file is opened per call.
struct CachedKey {
    const CachedKey* next;
    char* path;
    std::uint8_t key[MachineKeyBytes];
};

// The cache only grows and its entries never change once published, so
// readers walk it without a lock; the lock only orders the writers.
std::atomic<const CachedKey*> cachedKeys{nullptr};
std::mutex cacheWriters;

const CachedKey* FindCachedKey(const char* path)
{
    for (const CachedKey* entry = cachedKeys.load(std::memory_order_acquire); entry != nullptr; entry = entry->next)
        if (std::strcmp(entry->path, path) == 0)
            return entry;
    return nullptr;
}

// Keeps the key for the path; without memory it simply isn't kept.
void CacheKey(const char* path, const std::uint8_t key[MachineKeyBytes])
{
    auto* entry = new (std::nothrow) CachedKey;
    char* pathCopy = strdup(path);
    if (entry == nullptr || pathCopy == nullptr) {
        delete entry;
        std::free(pathCopy);
        return;
    }
    entry->path = pathCopy;
    std::memcpy(entry->key, key, MachineKeyBytes);
    entry->next = cachedKeys.load(std::memory_order_relaxed);
    cachedKeys.store(entry, std::memory_order_release);
}

bool LoadKeyFile(bool create, const char* path, std::uint8_t key[MachineKeyBytes])
{
    if (ReadKeyFile(path, key))
        return true;
    struct stat info;
    if (!create || lstat(path, &info) == 0 || errno != ENOENT)
        return false;
    CreateKeyFile(path);
    return ReadKeyFile(path, key);
}

} // namespace

const char* MachineKeyPath()
{
    const char* path = std::getenv(MachineKeyVariable);
    return path != nullptr && path[0] != '\0' ? path : DefaultMachineKeyPath;
}

bool LoadMachineKey(bool create, std::uint8_t key[MachineKeyBytes])
{
    const char* path = MachineKeyPath();
    const CachedKey* cached = FindCachedKey(path);
    if (cached == nullptr) {
        // The first callers for a path read its file one at a time, so it
        // is read once. A key that can't be had is not kept: a later call
        // sees the file once it is made or mended.
        std::lock_guard<std::mutex> writer(cacheWriters);
        cached = FindCachedKey(path);
        if (cached == nullptr) {
            if (!LoadKeyFile(create, path, key))
                return false;
            CacheKey(path, key);
            return true;
        }
    }
    std::memcpy(key, cached->key, MachineKeyBytes);
    return true;
}
