#include "platform/linux/key_file.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed on one path at most, as the kernel allows.
constexpr int MaxLinks = 40;

// A named temporary key is "<key name>.tmp-<random>"; a creator that dies
// leaves it, and a later creation removes it once it is this old. No live
// creator takes that long between making it and removing it.
constexpr char TemporaryInfix[] = ".tmp-";
constexpr time_t AbandonedAfterSeconds = 60;

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

bool TrustedFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && TrustedOwner(info.st_uid)
        && ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

bool TrustedKey(const struct stat& info)
{
    return S_ISREG(info.st_mode) && TrustedOwner(info.st_uid) && (info.st_mode & (S_IWGRP | S_IWOTH | S_IROTH)) == 0
        && info.st_size == MachineKeyBytes;
}

KeyFileIdentity IdentityOf(const struct stat& info)
{
    return KeyFileIdentity{{info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), info.st_mode,
                            info.st_uid, info.st_gid, static_cast<std::uint64_t>(info.st_ctim.tv_sec),
                            static_cast<std::uint64_t>(info.st_ctim.tv_nsec),
                            static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                            static_cast<std::uint64_t>(info.st_mtim.tv_nsec)}};
}

// Opens a folder for the walk (O_PATH: search permission is enough) and
// checks it; -1 when it can't be opened or isn't trusted. A link gives -1
// with errno ELOOP.
int OpenTrustedFolder(int parent, const char* name)
{
    const int folder = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    struct stat info {};
    if (fstat(folder, &info) != 0 || !TrustedFolder(info)) {
        const int reason = S_ISLNK(info.st_mode) ? ELOOP : EPERM;
        close(folder);
        errno = reason;
        return -1;
    }
    return folder;
}

// fsync needs a descriptor opened for reading, which O_PATH ones aren't.
bool SyncFolder(int folder)
{
    const int readable = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return false;
    const bool synced = fsync(readable) == 0;
    close(readable);
    return synced;
}

// Replaces *folder by the next folder named by component, making it when
// missing and create is set, or follows a trusted link there by splicing its
// target into the rest of the path. False when the walk must stop.
bool Step(int* folder, const std::string& component, bool create, std::string* rest, int* links)
{
    int next = OpenTrustedFolder(*folder, component.c_str());
    if (next < 0 && errno == ENOENT && create) {
        if (mkdirat(*folder, component.c_str(), 0755) == 0)
            (void)SyncFolder(*folder);
        next = OpenTrustedFolder(*folder, component.c_str());
    }
    if (next >= 0) {
        close(*folder);
        *folder = next;
        return true;
    }
    if (errno != ELOOP && errno != ENOTDIR)
        return false;
    struct stat link;
    char target[PATH_MAX];
    if (fstatat(*folder, component.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)
        || !TrustedOwner(link.st_uid) || ++*links > MaxLinks)
        return false;
    const ssize_t length = readlinkat(*folder, component.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
    *rest = std::string(target, static_cast<std::size_t>(length)) + *rest; // *rest starts with a slash
    if (target[0] == '/') {
        next = OpenTrustedFolder(AT_FDCWD, "/");
        if (next < 0)
            return false;
        close(*folder);
        *folder = next;
    }
    return true;
}

// Walks path from "/" to the folder that holds its last component; returns
// that folder (O_PATH) and sets name, or -1.
int OpenKeyFolder(const char* path, bool create, std::string* name)
{
    if (path[0] != '/')
        return -1;
    int folder = OpenTrustedFolder(AT_FDCWD, "/");
    std::string rest = path;
    int links = 0;
    while (folder >= 0) {
        const std::size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos)
            break; // the path ends in a slash: no file named
        const std::size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            *name = rest.substr(start);
            return folder;
        }
        const std::string component = rest.substr(start, end - start);
        rest.erase(0, end);
        if (!Step(&folder, component, create, &rest, &links))
            break;
    }
    if (folder >= 0)
        close(folder);
    return -1;
}

enum class Opened { Read, Missing, Refused };

Opened ReadKey(int folder, const std::string& name, KeyFileRead* result)
{
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Opened::Missing : Opened::Refused;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && TrustedKey(info);
    std::size_t got = 0;
    while (ok && got < MachineKeyBytes) {
        const ssize_t n = read(fd, result->key + got, MachineKeyBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (!ok)
        return Opened::Refused;
    result->identity = IdentityOf(info);
    timespec now;
    result->settled = clock_gettime(CLOCK_REALTIME, &now) == 0 && info.st_ctim.tv_sec + 1 < now.tv_sec;
    result->read = true;
    return Opened::Read;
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

// Writes the key to fd as a private file and makes it durable.
bool WriteKey(int fd, const std::uint8_t key[MachineKeyBytes])
{
    return fchmod(fd, 0600) == 0 && WriteAll(fd, key, MachineKeyBytes) && fsync(fd) == 0;
}

// Removes the temporary files of creators that died: only regular files of
// the caller's, named as ours are, and old enough that no creator is at work.
void RemoveAbandonedTemporaries(int folder, const std::string& name)
{
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            close(listing);
        return;
    }
    const std::string prefix = name + TemporaryInfix;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(entries)) {
        struct stat info;
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0
            && fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == geteuid() && info.st_mtime + AbandonedAfterSeconds < now)
            (void)unlinkat(folder, entry->d_name, 0);
    }
    closedir(entries);
}

enum class Made { Linked, Unsupported, Failed };

// An unnamed file (O_TMPFILE) gets its name only when complete, so a creator
// that dies leaves nothing. linkat through /proc needs no privilege, unlike
// AT_EMPTY_PATH; it never replaces what is already there.
Made LinkUnnamedKey(int folder, const std::string& name, const std::uint8_t key[MachineKeyBytes])
{
    const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Made::Unsupported : Made::Failed;
    Made made = Made::Failed;
    if (WriteKey(fd, key)) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            made = Made::Linked;
        else if (errno == ENOENT)
            made = Made::Unsupported; // no /proc
    }
    close(fd);
    return made;
}

// Where unnamed files aren't supported: a private temporary name, linked
// into place and then removed.
Made LinkNamedKey(int folder, const std::string& name, const std::uint8_t key[MachineKeyBytes])
{
    std::uint8_t random[6];
    randombytes_buf(random, sizeof random);
    char suffix[2 * sizeof random + 1];
    sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
    const std::string temporary = name + TemporaryInfix + suffix;
    const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Made::Failed;
    const bool linked = WriteKey(fd, key) && linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0;
    close(fd);
    (void)unlinkat(folder, temporary.c_str(), 0);
    return linked ? Made::Linked : Made::Failed;
}

// Makes a key unless something already stands at the name; the caller then
// reads whichever key won.
void CreateKey(int folder, const std::string& name)
{
    RemoveAbandonedTemporaries(folder, name);
    std::uint8_t fresh[MachineKeyBytes];
    randombytes_buf(fresh, sizeof fresh);
    Made made = LinkUnnamedKey(folder, name, fresh);
    if (made == Made::Unsupported)
        made = LinkNamedKey(folder, name, fresh);
    sodium_memzero(fresh, sizeof fresh);
    if (made == Made::Linked)
        (void)SyncFolder(folder);
}

} // namespace

bool SameKeyFile(const KeyFileIdentity& a, const KeyFileIdentity& b)
{
    return std::memcmp(a.fields, b.fields, sizeof a.fields) == 0;
}

bool StatKeyFile(const char* path, KeyFileIdentity* identity)
{
    struct stat info;
    if (fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    *identity = IdentityOf(info);
    return true;
}

void ReadKeyFile(const char* path, bool create, KeyFileRead* result)
{
    result->read = false;
    std::string name;
    const int folder = OpenKeyFolder(path, create, &name);
    if (folder < 0)
        return;
    if (ReadKey(folder, name, result) == Opened::Missing && create) {
        CreateKey(folder, name);
        (void)ReadKey(folder, name, result);
    }
    close(folder);
    if (!result->read)
        sodium_memzero(result->key, sizeof result->key);
}
