#include "platform/linux/key_file.h"

#include "platform/linux/random_bytes.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed on one path at most, as the kernel allows.
constexpr int MaxLinks = 40;

// The part of a path still to walk, with the targets of the links followed
// spliced in; a longer one than this is refused, as the kernel refuses one
// longer than PATH_MAX.
struct PathRest {
    char text[2 * PATH_MAX];
    std::size_t length;
};

// One component of a path: a folder on the walk, or the key file's name.
struct PathName {
    char text[NAME_MAX + 1];
};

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
// checks it; -1 when it can't be opened or isn't trusted (errno EPERM). A
// link is refused by openat itself, O_DIRECTORY with O_NOFOLLOW (ENOTDIR).
int OpenTrustedFolder(int parent, const char* name)
{
    const int folder = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    struct stat info;
    if (fstat(folder, &info) != 0 || !TrustedFolder(info)) {
        close(folder);
        errno = EPERM;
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
bool Step(int* folder, const char* component, bool create, PathRest* rest, int* links)
{
    int next = OpenTrustedFolder(*folder, component);
    if (next < 0 && errno == ENOENT && create) {
        if (mkdirat(*folder, component, 0755) == 0)
            (void)SyncFolder(*folder);
        next = OpenTrustedFolder(*folder, component);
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
    if (fstatat(*folder, component, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)
        || !TrustedOwner(link.st_uid) || ++*links > MaxLinks)
        return false;
    const ssize_t linked = readlinkat(*folder, component, target, sizeof target);
    if (linked <= 0 || static_cast<std::size_t>(linked) >= sizeof target)
        return false;
    const std::size_t length = static_cast<std::size_t>(linked);
    if (length + rest->length >= sizeof rest->text)
        return false;
    // The target goes before the rest, which starts with a slash.
    std::memmove(rest->text + length, rest->text, rest->length + 1);
    std::memcpy(rest->text, target, length);
    rest->length += length;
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
int OpenKeyFolder(const char* path, bool create, PathName* name)
{
    PathRest rest;
    rest.length = std::strlen(path);
    if (path[0] != '/' || rest.length >= sizeof rest.text)
        return -1;
    std::memcpy(rest.text, path, rest.length + 1);
    int folder = OpenTrustedFolder(AT_FDCWD, "/");
    int links = 0;
    while (folder >= 0) {
        const std::size_t start = std::strspn(rest.text, "/");
        if (start == rest.length)
            break; // the path ends in a slash: no file named
        const char* slash = std::strchr(rest.text + start, '/');
        const std::size_t end = slash != nullptr ? static_cast<std::size_t>(slash - rest.text) : rest.length;
        PathName component;
        if (end - start >= sizeof component.text)
            break; // no file or folder has so long a name
        std::memcpy(component.text, rest.text + start, end - start);
        component.text[end - start] = '\0';
        if (slash == nullptr) {
            *name = component;
            return folder;
        }
        std::memmove(rest.text, rest.text + end, rest.length - end + 1);
        rest.length -= end;
        if (!Step(&folder, component.text, create, &rest, &links))
            break;
    }
    if (folder >= 0)
        close(folder);
    return -1;
}

enum class Opened { Read, Missing, Refused };

Opened ReadKey(int folder, const char* name, KeyFileRead* result)
{
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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
void RemoveAbandonedTemporaries(int folder, const char* name)
{
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            close(listing);
        return;
    }
    char prefix[NAME_MAX + sizeof TemporaryInfix];
    std::snprintf(prefix, sizeof prefix, "%s%s", name, TemporaryInfix);
    const std::size_t prefixLength = std::strlen(prefix);
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(entries)) {
        struct stat info;
        if (std::strncmp(entry->d_name, prefix, prefixLength) == 0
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
Made LinkUnnamedKey(int folder, const char* name, const std::uint8_t key[MachineKeyBytes])
{
    const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Made::Unsupported : Made::Failed;
    Made made = Made::Failed;
    if (WriteKey(fd, key)) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0)
            made = Made::Linked;
        else if (errno == ENOENT)
            made = Made::Unsupported; // no /proc
    }
    close(fd);
    return made;
}

// Where unnamed files aren't supported: a private temporary name, linked
// into place and then removed.
Made LinkNamedKey(int folder, const char* name, const std::uint8_t key[MachineKeyBytes])
{
    std::uint8_t random[6];
    if (!DrawRandomBytes(random, sizeof random))
        return Made::Failed;
    char suffix[2 * sizeof random + 1];
    sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
    char temporary[NAME_MAX + sizeof TemporaryInfix + sizeof suffix];
    std::snprintf(temporary, sizeof temporary, "%s%s%s", name, TemporaryInfix, suffix);
    const int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Made::Failed;
    const bool linked = WriteKey(fd, key) && linkat(folder, temporary, folder, name, 0) == 0;
    close(fd);
    (void)unlinkat(folder, temporary, 0);
    return linked ? Made::Linked : Made::Failed;
}

// Makes a key unless something already stands at the name; the caller then
// reads whichever key won.
void CreateKey(int folder, const char* name)
{
    RemoveAbandonedTemporaries(folder, name);
    std::uint8_t fresh[MachineKeyBytes];
    if (!DrawRandomBytes(fresh, sizeof fresh)) {
        sodium_memzero(fresh, sizeof fresh);
        return;
    }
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
    PathName name;
    const int folder = OpenKeyFolder(path, create, &name);
    if (folder < 0)
        return;
    if (ReadKey(folder, name.text, result) == Opened::Missing && create) {
        CreateKey(folder, name.text);
        (void)ReadKey(folder, name.text, result);
    }
    close(folder);
    if (!result->read)
        sodium_memzero(result->key, sizeof result->key);
}
