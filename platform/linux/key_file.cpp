#include "platform/linux/key_file.h"

#include "platform/linux/random_bytes.h"
#include "platform/linux/tpm_key.h"
#include "platform/linux/tpm_key_cache.h"
#include "platform/linux/user_namespace.h"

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

constexpr unsigned KeyMode = 0600;

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

// An owner shown as the caller's that may be another user's, in a user
// namespace (user_namespace.h): the kernel has to show that it is the
// caller's.
bool OwnerToProve(uid_t owner)
{
    return owner != 0 && owner == geteuid() && OwnUidIsAmbiguous();
}

// Appends "/" and name to the path in text, cut short where it doesn't fit.
void AppendName(char* text, std::size_t size, const char* name)
{
    std::size_t length = std::strlen(text);
    for (const char* from = "/"; *from != '\0' && length + 1 < size;)
        text[length++] = *from++;
    for (const char* from = name; *from != '\0' && length + 1 < size;)
        text[length++] = *from++;
    text[length] = '\0';
}

void Refuse(KeyProblem* problem, KeyRefusal reason, int error = 0)
{
    problem->reason = reason;
    problem->error = error;
}

// Sets where to folder + "/" + name (folder empty for "/"), cut short if too long.
void SetWhere(KeyProblem* problem, const char* folder, const char* name)
{
    const std::size_t length = std::strlen(folder);
    std::memcpy(problem->where, folder, length + 1 < sizeof problem->where ? length + 1 : sizeof problem->where);
    problem->where[sizeof problem->where - 1] = '\0';
    AppendName(problem->where, sizeof problem->where, name);
}

} // namespace

KeyRefusal FolderRefusal(const struct stat& info)
{
    if (!S_ISDIR(info.st_mode))
        return KeyRefusal::NotAFolder;
    if (!TrustedOwner(info.st_uid))
        return KeyRefusal::FolderOwner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return KeyRefusal::FolderMode;
    return KeyRefusal::None;
}

KeyRefusal KeyFolderRefusal(const struct stat& info)
{
    if (!S_ISDIR(info.st_mode))
        return KeyRefusal::NotAFolder;
    if (!TrustedOwner(info.st_uid))
        return KeyRefusal::FolderOwner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return KeyRefusal::KeyFolderMode;
    return KeyRefusal::None;
}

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

// Checks a folder opened for the walk, leaving what fstat told of it in
// info; closes it and returns -1 when it isn't trusted.
int CheckedFolder(int folder, struct stat* info, KeyProblem* problem)
{
    if (fstat(folder, info) != 0) {
        Refuse(problem, KeyRefusal::FolderUnusable, errno);
    } else {
        Refuse(problem, FolderRefusal(*info));
        if (problem->reason == KeyRefusal::None && OwnerToProve(info->st_uid)
            && !OpenableAsOwner(folder, ".", O_DIRECTORY))
            Refuse(problem, KeyRefusal::OwnerUnclear);
        if (problem->reason == KeyRefusal::None)
            return folder;
    }
    close(folder);
    return -1;
}

// Opens "/" for a walk (O_PATH) and checks it; -1 with the problem set.
int OpenCheckedRoot(struct stat* info, KeyProblem* problem)
{
    SetWhere(problem, "", "");
    const int root = openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        Refuse(problem, KeyRefusal::FolderUnusable, errno);
        return -1;
    }
    return CheckedFolder(root, info, problem);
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

// Makes the folder name in parent with exactly MadeFolderMode, whatever the
// umask: made private, then given its mode through its descriptor, which is
// checked. What doesn't get that mode is removed. Returns the folder, or -1
// (also when another process made it first: the caller opens that one).
int MakeFolder(int parent, const char* name, KeyProblem* problem)
{
    if (mkdirat(parent, name, 0700) != 0) {
        if (errno != EEXIST)
            Refuse(problem, KeyRefusal::CannotMake, errno);
        return -1;
    }
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (folder >= 0 && fchmod(folder, MadeFolderMode) == 0 && fstat(folder, &info) == 0
        && (info.st_mode & 07777) == MadeFolderMode) {
        (void)SyncFolder(parent);
        return folder;
    }
    Refuse(problem, folder < 0 ? KeyRefusal::CannotMake : KeyRefusal::ModeNotKept, folder < 0 ? errno : 0);
    if (folder >= 0)
        close(folder);
    (void)unlinkat(parent, name, AT_REMOVEDIR);
    return -1;
}

// The walk from "/" to the key's folder.
struct Walk {
    int folder;       // the folder reached, O_PATH
    struct stat info; // what fstat told of it
    char at[PATH_MAX]; // its path as walked, "" for "/"
    PathRest rest;    // what is left, starting with a slash
    int links;        // links followed so far
    bool mayMake;     // the key's own folder may be made
};

void Enter(Walk* walk, int next, const char* component)
{
    close(walk->folder);
    walk->folder = next;
    AppendName(walk->at, sizeof walk->at, component);
}

// Moves the walk into the next folder, named component, or follows a
// trusted link there by splicing its target into the rest of the path.
// False, with the problem set, when the walk must stop.
bool Step(Walk* walk, const char* component, KeyProblem* problem)
{
    SetWhere(problem, walk->at, component);
    int next = openat(walk->folder, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
        // Only the key's own folder, named in the path itself.
        const bool last = std::strchr(walk->rest.text + 1, '/') == nullptr;
        if (!walk->mayMake || !last || walk->links != 0) {
            Refuse(problem, KeyRefusal::FolderMissing);
            return false;
        }
        next = MakeFolder(walk->folder, component, problem);
        if (next < 0 && problem->reason != KeyRefusal::None)
            return false;
        if (next < 0)
            next = openat(walk->folder, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next >= 0) {
        next = CheckedFolder(next, &walk->info, problem);
        if (next < 0)
            return false;
        Enter(walk, next, component);
        return true;
    }
    if (errno != ELOOP && errno != ENOTDIR) {
        Refuse(problem, errno == ENOENT ? KeyRefusal::FolderMissing : KeyRefusal::FolderUnusable, errno);
        return false;
    }
    struct stat link;
    if (fstatat(walk->folder, component, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        Refuse(problem, KeyRefusal::FolderUnusable, errno);
        return false;
    }
    if (!S_ISLNK(link.st_mode)) {
        Refuse(problem, KeyRefusal::NotAFolder);
        return false;
    }
    if (!TrustedOwner(link.st_uid) || OwnerToProve(link.st_uid)) {
        // A link can't be opened to show whose it is.
        Refuse(problem, TrustedOwner(link.st_uid) ? KeyRefusal::OwnerUnclear : KeyRefusal::LinkOwner);
        return false;
    }
    char target[PATH_MAX];
    const ssize_t linked = readlinkat(walk->folder, component, target, sizeof target);
    if (linked <= 0) {
        Refuse(problem, KeyRefusal::FolderUnusable, errno);
        return false;
    }
    const std::size_t length = static_cast<std::size_t>(linked);
    if (++walk->links > MaxLinks || length >= sizeof target || length + walk->rest.length >= sizeof walk->rest.text) {
        Refuse(problem, KeyRefusal::PathTooLong);
        return false;
    }
    // The target goes before the rest, which starts with a slash.
    std::memmove(walk->rest.text + length, walk->rest.text, walk->rest.length + 1);
    std::memcpy(walk->rest.text, target, length);
    walk->rest.length += length;
    if (target[0] == '/') {
        next = OpenCheckedRoot(&walk->info, problem);
        if (next < 0)
            return false;
        close(walk->folder);
        walk->folder = next;
        walk->at[0] = '\0';
    }
    return true;
}

// Unicode's white space other than ASCII's, in UTF-8: what a path pasted
// from a web page or a document may bring along (a no-break space, most
// often).
constexpr const char* WideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// A name that is most likely a slip: a control byte in it (a CRLF line
// end, a pasted escape), or white space at its start or end.
bool SlippedName(const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length > 0 && (name[0] == ' ' || name[length - 1] == ' '))
        return true;
    for (const char* space : WideSpaces) {
        const std::size_t bytes = std::strlen(space);
        if (length >= bytes
            && (std::memcmp(name, space, bytes) == 0 || std::memcmp(name + length - bytes, space, bytes) == 0))
            return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

// Walks path from "/" to the folder that holds its last component, and
// checks that folder as the key's own; returns it (O_PATH), with its path
// as walked in at, and sets name; or -1 with the problem set.
int OpenKeyFolder(const char* path, bool mayMake, PathName* name, char at[PATH_MAX], KeyProblem* problem)
{
    Walk walk;
    walk.rest.length = std::strlen(path);
    std::snprintf(problem->where, sizeof problem->where, "%s", path);
    if (path[0] != '/') {
        Refuse(problem, KeyRefusal::RelativePath);
        return -1;
    }
    if (SlippedName(std::strrchr(path, '/') + 1)) {
        Refuse(problem, KeyRefusal::KeyName);
        return -1;
    }
    if (walk.rest.length >= sizeof walk.rest.text) {
        Refuse(problem, KeyRefusal::PathTooLong);
        return -1;
    }
    std::memcpy(walk.rest.text, path, walk.rest.length + 1);
    walk.at[0] = '\0';
    walk.links = 0;
    walk.mayMake = mayMake;
    walk.folder = OpenCheckedRoot(&walk.info, problem);
    while (walk.folder >= 0) {
        const std::size_t start = std::strspn(walk.rest.text, "/");
        if (start == walk.rest.length) {
            // The path ends in a slash: it names a folder, not a key file.
            Refuse(problem, KeyRefusal::NotAFile);
            break;
        }
        const char* slash = std::strchr(walk.rest.text + start, '/');
        const std::size_t end = slash != nullptr ? static_cast<std::size_t>(slash - walk.rest.text) : walk.rest.length;
        PathName component;
        if (end - start >= sizeof component.text) {
            Refuse(problem, KeyRefusal::PathTooLong); // no file or folder has so long a name
            break;
        }
        std::memcpy(component.text, walk.rest.text + start, end - start);
        component.text[end - start] = '\0';
        if (slash == nullptr) {
            Refuse(problem, KeyFolderRefusal(walk.info));
            if (problem->reason != KeyRefusal::None) {
                std::snprintf(problem->where, sizeof problem->where, "%s", walk.at[0] != '\0' ? walk.at : "/");
                break;
            }
            *name = component;
            std::memcpy(at, walk.at, sizeof walk.at);
            return walk.folder;
        }
        std::memmove(walk.rest.text, walk.rest.text + end, walk.rest.length - end + 1);
        walk.rest.length -= end;
        if (!Step(&walk, component.text, problem)) {
            close(walk.folder);
            return -1;
        }
    }
    if (walk.folder >= 0)
        close(walk.folder);
    return -1;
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
        sodium_memzero(fresh, sizeof fresh);
        return Made::Failed;
    }
    Made made = LinkUnnamedKey(folder, name, fresh, problem);
    if (made == Made::Unsupported)
        made = LinkNamedKey(folder, name, fresh, problem);
    sodium_memzero(fresh, sizeof fresh);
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
        sodium_memzero(result->key, sizeof result->key);
}
