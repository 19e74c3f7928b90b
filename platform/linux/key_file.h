// The machine key's file, read and made under the trust rules: the file and
// every folder above it may be changed only by root or the caller.
//
// - The path is absolute. Each folder from "/" down is opened by descriptor
//   from the one above it (so what is checked is what is used) and must be
//   owned by root or the caller and not writable by group or others, unless
//   sticky (as /tmp is). A link to a folder is followed when root or the
//   caller owns it; the folders it leads to are checked the same way.
// - The key itself is never a link: it is opened with O_NOFOLLOW and
//   O_NONBLOCK (a FIFO or device there returns at once), and must be a
//   regular file owned by root or the caller, writable by neither group nor
//   others, unreadable by others (group read shares it), MachineKeyBytes long.
#pragma once

#include "platform/linux/machine_key.h"

#include <cstdint>

// What tells one key file from another: device, inode, size, mode, owner,
// group, change and modification times. Any rewrite, replacement, chmod or
// chown changes it.
struct KeyFileIdentity {
    std::uint64_t fields[10];
};

bool SameKeyFile(const KeyFileIdentity& a, const KeyFileIdentity& b);

// The identity of what is at path now, not following a link at its end;
// false when nothing is there. One stat: cheap enough to ask once a second.
bool StatKeyFile(const char* path, KeyFileIdentity* identity);

// A key read from its file, with the file's identity. settled is false when
// the file changed so recently that a rewrite in the same clock tick could
// keep its identity: such a key is read again at its next check.
struct KeyFileRead {
    bool read;
    bool settled;
    std::uint8_t key[MachineKeyBytes];
    KeyFileIdentity identity;
};

// Reads the key at path under the rules above. When create is true and no
// file is at the path, first makes the missing folders (0755) and a random
// key (0600), written and synced in full before it is linked into place, so
// that processes racing on a fresh machine all end up with the one that won.
// A key file that exists but breaks a rule is left as it is, never replaced.
// Temporary files of an earlier creator killed more than a minute ago are
// removed by the next creation. The key is wiped from result when not read.
void ReadKeyFile(const char* path, bool create, KeyFileRead* result);
