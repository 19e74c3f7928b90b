// The trusted walk from "/" to the machine key's own folder, kept apart from
// reading and making the key (key_file.h), as OpenSSH keeps its safe_path():
// each folder is opened by descriptor from the one above it, so what is
// checked is what is used, and checked under the folder rule
// (FolderRefusal); a link to a folder is followed when root or the caller
// owns it, and the folders it leads to are checked the same way; the key's
// own folder is checked under KeyFolderRefusal.
#pragma once

#include "platform/linux/key_file.h"

#include <limits.h>
#include <sys/types.h>

// One component of a path: a folder on the walk, or the key file's name.
struct PathName {
    char text[NAME_MAX + 1];
};

// Walks path from "/" to the folder that holds its last component, and
// checks that folder as the key's own; returns it (O_PATH), with its path
// as walked in at, and sets name; or -1 with the problem set. mayMake lets
// it make the key's own folder (MadeFolderMode) when the path names it and
// no link was followed.
int OpenKeyFolder(const char* path, bool mayMake, PathName* name, char at[PATH_MAX], KeyProblem* problem);

// What the walk and the key's reading share.
// Root and the caller (its effective uid) are trusted owners.
bool TrustedOwner(uid_t owner);
// An owner shown as the caller's that may be another user's, in a user
// namespace (user_namespace.h): the kernel has to show that it is the
// caller's.
bool OwnerToProve(uid_t owner);
// Sets problem's reason and error.
void Refuse(KeyProblem* problem, KeyRefusal reason, int error = 0);
// Sets where to folder + "/" + name (folder empty for "/"), cut short if too long.
void SetWhere(KeyProblem* problem, const char* folder, const char* name);
// fsyncs the folder, which may be an O_PATH descriptor.
bool SyncFolder(int folder);
