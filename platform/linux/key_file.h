// The machine key's file, read and made under the trust rules: the file and
// every folder above it may be changed only by root or the caller. The rules
// for one folder and for the file are the rows of tests/support/trust_rules.table.
//
// - The path is absolute. Each folder from "/" down is opened by descriptor
//   from the one above it (so what is checked is what is used). A link to a
//   folder is followed when root or the caller owns it; the folders it leads
//   to are checked the same way. That walk is key_walk.h's.
// - In a user namespace where the caller's uid is the overflow uid, an
//   owner shown as the caller's counts only once the kernel shows it is
//   (user_namespace.h); a link, which can't show it, is then refused.
// - The key's own folder may be written by no one else, sticky or not.
// - The key itself is never a link: it is opened with O_NOFOLLOW and
//   O_NONBLOCK (a FIFO or device there returns at once), checked on its
//   descriptor, and must be MachineKeyBytes long and not all zero, or a key
//   sealed to this machine's TPM (tpm_key.h), which must unseal. Its
//   number of links doesn't matter: no one else can give it a name in its
//   folder, and a name elsewhere gives no one its bytes.
// - Its name, the path's last component, has no control bytes and no white
//   space at its start or end: a slip (a CRLF line end) that would make a
//   second key beside the real one.
#pragma once

#include "platform/linux/machine_key.h"

#include <cstdint>

#include <limits.h>
#include <sys/stat.h>

// What tells one key file from another: device, inode, size, mode, owner,
// group, change and modification times. Any rewrite, replacement, chmod,
// chown or new link changes it.
struct KeyFileIdentity {
    std::uint64_t fields[10];
};

bool SameKeyFile(const KeyFileIdentity& a, const KeyFileIdentity& b);

// The identity of what is at path now, not following a link at its end;
// false when nothing is there. One stat: cheap enough to ask once a second.
bool StatKeyFile(const char* path, KeyFileIdentity* identity);

// Writes size bytes to fd whatever the count each write takes; false on an error.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size);

// The check that kept a key from being had. key_notice.h makes the
// operator's line from it.
enum class KeyRefusal : std::uint8_t {
    None,
    RelativePath,
    PathTooLong,     // over PATH_MAX, a name over NAME_MAX, or too many links
    FolderMissing,   // a folder on the way does not exist (where)
    NotAFolder,      // something other than a folder or a link on the way
    FolderOwner,     // a folder owned by another user
    FolderMode,      // a folder group or others can write, not sticky
    LinkOwner,       // a link on the way owned by another user
    FolderUnusable,  // a folder that can't be entered or read (error)
    OwnerUnclear,    // shown as the caller's in a user namespace, but not shown to be (user_namespace.h)
    KeyName,         // the key's name has control bytes, or white space at its start or end
    KeyFolderMode,   // the key's own folder group or others can write, sticky or not
    KeyMissing,      // no key file, and none was to be made
    KeyRemoved,      // the key this process used is gone, and no other is made (machine_key.h)
    NotAFile,        // a link, folder, FIFO or device at the key's name
    KeyOwner,        // the key owned by another user
    KeyMode,         // the key writable by group or others, or readable by others
    KeySize,         // not MachineKeyBytes long, nor a TPM-sealed key
    KeyZero,         // all zero bytes
    KeyUnreadable,   // can't be opened or read (error)
    CannotMake,      // a key (or its folder) could not be made (error)
    ModeNotKept,     // the file system did not keep the mode given to what was made
    NoRandomBytes,   // no random bytes to make a key from (error)
    // A key sealed to the TPM that can't be unsealed:
    TpmKeyDamaged,     // its TPM parts don't parse, or unseal to no key
    TpmLibraryMissing, // the TPM software stack can't be loaded (where: the library)
    TpmMissing,        // no TPM device (where: the device)
    TpmDenied,         // the device can't be opened by this user (where, error)
    TpmUnreachable,    // the TPM set by ORNWICK_TPM_TCTI can't be reached (where: that setting)
    TpmRefused,        // the TPM refused the key: another machine's, or a TPM cleared since
    TpmFailed,         // the way to the TPM failed during a command
    TpmSilent,         // the TPM left a command unanswered
    TpmBusy,           // another thread's unseal did not finish in time
};

// Why a folder on the walk, the key's own folder or the key's file is not
// trusted, from what fstat tells of it; None when it is.
KeyRefusal FolderRefusal(const struct stat& info);
KeyRefusal KeyFolderRefusal(const struct stat& info);
KeyRefusal KeyRefusalOf(const struct stat& info);

// A refusal and where it happened: the folder, link or file that failed the
// check, as walked (links replaced by their targets), and errno where one
// says more.
struct KeyProblem {
    KeyRefusal reason;
    int error;
    char where[PATH_MAX];
};

// What a missing key may lead to: nothing (unsealing), a key in its folder
// when that exists, or also that folder itself when the folder above it
// exists and no link was followed on the way.
enum class KeyCreation { Never, InExistingFolder, AlsoItsFolder };

// The mode of a folder the layer makes, whatever the umask.
inline constexpr unsigned MadeFolderMode = 0755;

// A key read from its file, with the file's identity. settled is false when
// the file changed so recently that a rewrite in the same clock tick could
// keep its identity: such a key is read again at its next check. made is
// true when this call made the key (not when another process's won). When
// the key was not read, problem says why.
struct KeyFileRead {
    bool read;
    bool settled;
    bool made;
    std::uint8_t key[MachineKeyBytes];
    KeyFileIdentity identity;
    KeyProblem problem;
};

// Reads the key at path under the rules above. When no file is at the path
// and creation allows, first makes a random key (0600, checked on its
// descriptor), written and synced in full before it is linked into place,
// so that processes racing on a fresh machine all end up with the one that
// won; and its folder, if allowed, with mode MadeFolderMode. What the file
// system doesn't give the mode asked is removed again. A key file that
// exists but breaks a rule is left as it is, never replaced. Temporary files
// of an earlier creator killed more than a minute ago are removed by the
// next creation. The key is wiped from result when not read.
void ReadKeyFile(const char* path, KeyCreation creation, KeyFileRead* result);
