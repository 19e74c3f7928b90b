#include "platform/linux/key_file.h"

#include "platform/linux/key_walk.h"
#include "platform/linux/random_bytes.h"
#include "platform/linux/tpm_key.h"
#include "platform/linux/tpm_key_cache.h"
#include "platform/linux/wipe.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A named temporary key is "<key name>.tmp-<random>"; a creator that dies
// leaves it, and a later creation removes it once it is this old. No live
// creator takes that long between making it and removing it.
constexpr char TemporaryInfix[] = ".tmp-";
constexpr time_t AbandonedAfterSeconds = 60;

constexpr unsigned KeyMode = 0600;

} // namespace

KeyRefusal KeyRefusalOf(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return KeyRefusal::NotAFile;
    if (!TrustedOwner(info.st_uid))
        return KeyRefusal::KeyOwner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH | S_IROTH)) != 0)
        return KeyRefusal::KeyMode;
    if (info.st_size != MachineKeyBytes && !TpmKeySize(static_cast<std::uint64_t>(info.st_size)))
        return KeyRefusal::KeySize;
    return KeyRefusal::None;
}

namespace {

KeyFileIdentity IdentityOf(const struct stat& info)
{
    return KeyFileIdentity{{info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), info.st_mode,
                            info.st_uid, info.st_gid, static_cast<std::uint64_t>(info.st_ctim.tv_sec),
                            static_cast<std::uint64_t>(info.st_ctim.tv_nsec),
                            static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                            static_cast<std::uint64_t>(info.st_mtim.tv_nsec)}};
}

enum class Opened { Read, Missing, Refused };

// Times a key that is replaced between its check and its open is looked at
// again before it is refused.
constexpr int OpenAttempts = 3;

// Opens the regular file name in folder, having looked at it first without
// opening it (what is at the name may be a device whose open has effects,
// or a FIFO), and fills info from its descriptor; -1, with the problem set
// (KeyMissing when nothing is there), when it can't be had.
int OpenKey(int folder, const char* name, struct stat* info, KeyProblem* problem)
{
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        struct stat seen;
        if (fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            Refuse(problem, errno == ENOENT ? KeyRefusal::KeyMissing : KeyRefusal::KeyUnreadable,
                   errno == ENOENT ? 0 : errno);
            return -1;
        }
        if (!S_ISREG(seen.st_mode)) {
            Refuse(problem, KeyRefusal::NotAFile);
            return -1;
        }
        // Only its owner may open it with O_NOATIME: where the owner it
        // shows proves nothing, that shows whose it is.
        const bool toProve = OwnerToProve(seen.st_uid);
        const int fd = openat(folder, name,
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | (toProve ? O_NOATIME : 0));
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP)
                continue; // replaced since: look again
            Refuse(problem, toProve && errno == EPERM ? KeyRefusal::OwnerUnclear : KeyRefusal::KeyUnreadable,
                   errno);
            return -1;
        }
        if (fstat(fd, info) != 0) {
            const int error = errno;
            close(fd);
            Refuse(problem, KeyRefusal::KeyUnreadable, error);
            return -1;
        }
        if (info->st_dev == seen.st_dev && info->st_ino == seen.st_ino)
            return fd;
        close(fd); // replaced since: look again
    }
    Refuse(problem, KeyRefusal::KeyUnreadable, EAGAIN); // replaced every time it was looked at
    return -1;
}

Opened ReadKey(int folder, const char* name, KeyFileRead* result)
{
    KeyProblem* problem = &result->problem;
    struct stat info;
    const int fd = OpenKey(folder, name, &info, problem);
    if (fd < 0)
        return problem->reason == KeyRefusal::KeyMissing ? Opened::Missing : Opened::Refused;
    Refuse(problem, KeyRefusalOf(info));
    std::size_t got = 0;
    if (problem->reason == KeyRefusal::None && info.st_size != MachineKeyBytes) {
        // A key sealed to the TPM (tpm_key.h) is the only kind of another size.
        (void)ReadTpmKeyFile(fd, static_cast<std::uint64_t>(info.st_size), result->key, problem);
        got = MachineKeyBytes;
    }
    while (problem->reason == KeyRefusal::None && got < MachineKeyBytes) {
        const ssize_t n = read(fd, result->key + got, MachineKeyBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Refuse(problem, n < 0 ? KeyRefusal::KeyUnreadable : KeyRefusal::KeySize, n < 0 ? errno : 0);
        else
            got += static_cast<std::size_t>(n);
    }
    close(fd);
    // A zero key is no secret; it is what a file system that lost the
    // key's blocks in a crash may show.
    if (problem->reason == KeyRefusal::None && sodium_is_zero(result->key, MachineKeyBytes))
        Refuse(problem, KeyRefusal::KeyZero);
    if (problem->reason != KeyRefusal::None)
        return Opened::Refused;
    result->identity = IdentityOf(info);
    timespec now;
    result->settled = clock_gettime(CLOCK_REALTIME, &now) == 0 && info.st_ctim.tv_sec + 1 < now.tv_sec;
    result->read = true;
    return Opened::Read;
}

// Writes the key to fd as a private file and makes it durable. The mode is
// set whatever the umask and checked on the descriptor: a file system that
// ignores chmod would leave the key open to others.
bool WriteKey(int fd, const std::uint8_t key[MachineKeyBytes], KeyProblem* problem)
{
    struct stat info;
    if (fchmod(fd, KeyMode) != 0 || fstat(fd, &info) != 0) {
        Refuse(problem, KeyRefusal::CannotMake, errno);
        return false;
    }
    if ((info.st_mode & 07777) != KeyMode) {
        Refuse(problem, KeyRefusal::ModeNotKept);
        return false;
    }
    if (!WriteAll(fd, key, MachineKeyBytes) || fsync(fd) != 0) {
        Refuse(problem, KeyRefusal::CannotMake, errno);
        return false;
    }
    return true;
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

enum class Made { Linked, Lost, Unsupported, Failed };

// A link fails with EEXIST when another creator got there first: its key
// is then the one to read.
Made Linked(int linked, KeyProblem* problem)
{
    if (linked == 0)
        return Made::Linked;
    if (errno == EEXIST)
        return Made::Lost;
    Refuse(problem, KeyRefusal::CannotMake, errno);
    return Made::Failed;
}

// An unnamed file (O_TMPFILE) gets its name only when complete, so a creator
// that dies leaves nothing. linkat through /proc needs no privilege, unlike
// AT_EMPTY_PATH; it never replaces what is already there.
Made LinkUnnamedKey(int folder, const char* name, const std::uint8_t key[MachineKeyBytes], KeyProblem* problem)
{
    const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, KeyMode);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return Made::Unsupported;
        Refuse(problem, KeyRefusal::CannotMake, errno);
        return Made::Failed;
    }
    Made made = Made::Failed;
    if (WriteKey(fd, key, problem)) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        const int linked = linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
        made = linked != 0 && errno == ENOENT ? Made::Unsupported : Linked(linked, problem); // ENOENT: no /proc
    }
    close(fd);
    return made;
}

// Where unnamed files aren't supported: a private temporary name, linked
// into place and then removed.
Made LinkNamedKey(int folder, const char* name, const std::uint8_t key[MachineKeyBytes], KeyProblem* problem)
{
    std::uint8_t random[6];
    if (!DrawRandomBytes(random, sizeof random)) {
        Refuse(problem, KeyRefusal::NoRandomBytes, errno);
        return Made::Failed;
    }
    char suffix[2 * sizeof random + 1];
    sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
    char temporary[NAME_MAX + sizeof TemporaryInfix + sizeof suffix];
    std::snprintf(temporary, sizeof temporary, "%s%s%s", name, TemporaryInfix, suffix);
    const int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, KeyMode);
    if (fd < 0) {
        Refuse(problem, KeyRefusal::CannotMake, errno);
        return Made::Failed;
    }
    const Made made = WriteKey(fd, key, problem) ? Linked(linkat(folder, temporary, folder, name, 0), problem)
                                                 : Made::Failed;
    close(fd);
    (void)unlinkat(folder, temporary, 0);
    return made;
}

// Makes a key unless something already stands at the name; the caller then
// reads whichever key won. Lost when another creator's won, Failed (with the
// problem set) when none was made.
Made CreateKey(int folder, const char* name, KeyProblem* problem)
{
    RemoveAbandonedTemporaries(folder, name);
    std::uint8_t fresh[MachineKeyBytes];
    if (!DrawRandomBytes(fresh, sizeof fresh)) {
        Refuse(problem, KeyRefusal::NoRandomBytes, errno);
        WipeBytes(fresh, sizeof fresh);
        return Made::Failed;
    }
    Made made = LinkUnnamedKey(folder, name, fresh, problem);
    if (made == Made::Unsupported)
        made = LinkNamedKey(folder, name, fresh, problem);
    WipeBytes(fresh, sizeof fresh);
    if (made == Made::Linked)
        (void)SyncFolder(folder);
    return made;
}

} // namespace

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

void ReadKeyFile(const char* path, KeyCreation creation, KeyFileRead* result)
{
    result->read = false;
    result->made = false;
    Refuse(&result->problem, KeyRefusal::None);
    PathName name;
    char at[PATH_MAX];
    const int folder = OpenKeyFolder(path, creation == KeyCreation::AlsoItsFolder, &name, at, &result->problem);
    if (folder < 0)
        return;
    SetWhere(&result->problem, at, name.text);
    if (ReadKey(folder, name.text, result) == Opened::Missing && creation != KeyCreation::Never) {
        const Made made = CreateKey(folder, name.text, &result->problem);
        if (made == Made::Linked || made == Made::Lost)
            (void)ReadKey(folder, name.text, result);
        result->made = made == Made::Linked && result->read;
    }
    close(folder);
    if (!result->read)
        WipeBytes(result->key, sizeof result->key);
}
