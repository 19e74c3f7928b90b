#include "platform/linux/machine_key.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

} // namespace

const char* MachineKeyPath()
{
    const char* path = std::getenv(MachineKeyVariable);
    return path != nullptr && path[0] != '\0' ? path : DefaultMachineKeyPath;
}

bool LoadMachineKey(bool create, std::uint8_t key[MachineKeyBytes])
{
    const char* path = MachineKeyPath();
    if (ReadKeyFile(path, key))
        return true;
    struct stat info;
    if (!create || lstat(path, &info) == 0 || errno != ENOENT)
        return false;
    CreateKeyFile(path);
    return ReadKeyFile(path, key);
}
