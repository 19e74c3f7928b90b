#include "platform/linux/key_walk.h"

#include "platform/linux/user_namespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

} // namespace

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == geteuid();
}

bool OwnerToProve(uid_t owner)
{
    return owner != 0 && owner == geteuid() && OwnUidIsAmbiguous();
}

void Refuse(KeyProblem* problem, KeyRefusal reason, int error)
{
    problem->reason = reason;
    problem->error = error;
}

void SetWhere(KeyProblem* problem, const char* folder, const char* name)
{
    const std::size_t length = std::strlen(folder);
    std::memcpy(problem->where, folder, length + 1 < sizeof problem->where ? length + 1 : sizeof problem->where);
    problem->where[sizeof problem->where - 1] = '\0';
    AppendName(problem->where, sizeof problem->where, name);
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

namespace {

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

} // namespace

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
