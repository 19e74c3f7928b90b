// The one case where a file's owner, as stat shows it, can't tell the
// caller's files from another user's: in a user namespace that doesn't map
// every uid as itself, every file of a user it doesn't map shows the
// overflow uid (/proc/sys/kernel/overflowuid, 65534), and a process that
// runs as that very uid (a rootless container whose image runs as nobody)
// sees its own files with the same owner. The trust rule then takes such an
// owner for the caller's only once the kernel shows it is
// (docs/linux-sealing.md, "In a user namespace").
#pragma once

#include <sys/types.h>

// Whether an owner equal to the caller's effective uid proves nothing by
// itself: that uid is the overflow uid and /proc/self/uid_map isn't the
// identity (or either can't be read). Read from /proc once per process and
// effective uid, the first time it is asked, which is only when an owner
// equals a uid other than root's.
bool OwnUidIsAmbiguous();

// Whether the file or folder named name in folder (an O_PATH descriptor
// serves; "." for the folder itself) is the caller's own, by the kernel's
// own check: it may be opened with O_NOATIME, which only its owner may ask
// (or a process privileged over an owner the namespace maps, which then
// shows as itself). The open changes nothing and needs no write, so it
// works on a read-only mount. False also when it can't be opened for
// reading: then nothing shows whose it is.
bool OpenableAsOwner(int folder, const char* name, int flags);
