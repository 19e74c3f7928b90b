// ornwick-tpm-key: makes a machine key sealed to this machine's TPM, or
// seals the plain key already at a path, keeping its bytes (so every text
// sealed under it still opens). Run as the key's owner (root for the
// default key) on the machine whose TPM is to hold it:
//
//   ornwick-tpm-key make <key file>   a new random key, sealed; nothing may be at the path
//   ornwick-tpm-key seal <key file>   the plain key there, replaced by itself sealed
//
// The sealed file is written under a temporary name in the key's folder
// with the old key's owner, group and mode (0600 for a new one), synced,
// unsealed again and compared, and only then renamed into place, so a
// crash leaves the old key or the new one. The key is read and the result
// checked through the layer's own rules (key_file.h): what this tool
// accepts, the library uses. One line on standard output says what was
// done; a failure prints the layer's notice and exits 1.
#include "platform/linux/key_file.h"
#include "platform/linux/key_notice.h"
#include "platform/linux/random_bytes.h"
#include "platform/linux/tpm_key.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: ornwick-tpm-key make|seal <absolute path of the key file>\n");
    return 2;
}

int Fail(const char* path, const char* what)
{
    std::fprintf(stderr, "ornwick-tpm-key: %s: %s\n", path, what);
    return 1;
}

int FailProblem(const char* path, const KeyProblem& problem)
{
    (void)NoticeKeyProblem(path, problem);
    return 1;
}

struct Placement {
    std::string folder;
    std::string name;
};

Placement Place(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Writes the sealed file beside the key and renames it into place: over the
// key when replace, else only where nothing is. Owner, group and mode are
// the old key's (or the caller's and 0600).
int Install(const char* path, const std::uint8_t* sealed, std::size_t size, const struct stat* old, bool replace)
{
    const Placement place = Place(path);
    const int folder = open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Fail(place.folder.c_str(), std::strerror(errno));
    std::uint8_t random[6];
    char suffix[2 * sizeof random + 1];
    if (!DrawRandomBytes(random, sizeof random)) {
        close(folder);
        return Fail(path, "no random bytes for a temporary name");
    }
    sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
    const std::string temporary = place.name + ".tpm-" + suffix;
    const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        close(folder);
        return Fail(path, std::strerror(error));
    }
    const bool written = (old == nullptr || (fchown(fd, old->st_uid, old->st_gid) == 0
                                             && fchmod(fd, old->st_mode & 07777) == 0))
        && WriteAll(fd, sealed, size) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    bool placed = false;
    if (written) {
        // Without replace, a link fails where something is; with it, the
        // rename replaces the key in one step.
        placed = replace ? renameat(folder, temporary.c_str(), folder, place.name.c_str()) == 0
                         : linkat(folder, temporary.c_str(), folder, place.name.c_str(), 0) == 0;
    }
    const int placeError = errno;
    if (!placed || !replace)
        (void)unlinkat(folder, temporary.c_str(), 0);
    if (placed)
        (void)fsync(folder);
    close(folder);
    if (!written)
        return Fail(path, std::strerror(error));
    if (!placed)
        return Fail(path, std::strerror(placeError));
    return 0;
}

// Whether the sealed bytes unseal to key: before they go in place.
int Verify(const char* path, const std::uint8_t* sealed, std::size_t size, const std::uint8_t key[MachineKeyBytes])
{
    std::uint8_t unsealed[MachineKeyBytes];
    KeyProblem problem{};
    const bool same = UnsealTpmKey(sealed, size, unsealed, &problem)
        && sodium_memcmp(unsealed, key, MachineKeyBytes) == 0;
    sodium_memzero(unsealed, sizeof unsealed);
    if (!same)
        return problem.reason != KeyRefusal::None ? FailProblem(path, problem)
                                                  : Fail(path, "the TPM unsealed another key than the one sealed");
    return 0;
}

// The key the layer now reads at path, which must be sealed and hold key.
int Check(const char* path, const std::uint8_t key[MachineKeyBytes])
{
    KeyFileRead read;
    ReadKeyFile(path, KeyCreation::Never, &read);
    const bool same = read.read && sodium_memcmp(read.key, key, MachineKeyBytes) == 0;
    const KeyProblem problem = read.problem;
    sodium_memzero(&read, sizeof read);
    if (!same)
        return problem.reason != KeyRefusal::None ? FailProblem(path, problem)
                                                  : Fail(path, "the sealed key read back is not the key sealed");
    return 0;
}

int Make(const char* path)
{
    std::uint8_t key[MachineKeyBytes];
    std::uint8_t sealed[TpmKeyMaxBytes];
    std::size_t size = 0;
    KeyProblem problem{};
    int status = 0;
    if (!DrawRandomBytes(key, sizeof key))
        status = Fail(path, "no random bytes for a key");
    else if (!SealTpmKey(key, sealed, &size, &problem))
        status = FailProblem(path, problem);
    else
        status = Verify(path, sealed, size, key);
    if (status == 0)
        status = Install(path, sealed, size, nullptr, false);
    if (status == 0)
        status = Check(path, key);
    sodium_memzero(key, sizeof key);
    if (status == 0)
        std::printf("ornwick-tpm-key: made %s, a new key sealed to this machine's TPM\n", path);
    return status;
}

int Seal(const char* path)
{
    KeyFileRead plain;
    ReadKeyFile(path, KeyCreation::Never, &plain);
    struct stat old;
    int status = 0;
    if (!plain.read)
        status = FailProblem(path, plain.problem);
    else if (fstatat(AT_FDCWD, path, &old, AT_SYMLINK_NOFOLLOW) != 0)
        status = Fail(path, std::strerror(errno));
    else if (old.st_size != MachineKeyBytes)
        status = Fail(path, "is sealed to a TPM already");
    std::uint8_t sealed[TpmKeyMaxBytes];
    std::size_t size = 0;
    if (status == 0 && !SealTpmKey(plain.key, sealed, &size, &plain.problem))
        status = FailProblem(path, plain.problem);
    if (status == 0)
        status = Verify(path, sealed, size, plain.key);
    KeyFileIdentity now;
    if (status == 0 && (!StatKeyFile(path, &now) || !SameKeyFile(now, plain.identity)))
        status = Fail(path, "changed while it was being sealed; run again");
    if (status == 0)
        status = Install(path, sealed, size, &old, true);
    if (status == 0)
        status = Check(path, plain.key);
    sodium_memzero(&plain, sizeof plain);
    if (status == 0)
        std::printf("ornwick-tpm-key: sealed %s to this machine's TPM, the same key (every text still opens); "
                    "plain copies of it may remain in backups and freed blocks\n",
                    path);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || argv[2][0] != '/')
        return Usage();
    if (sodium_init() < 0)
        return Fail(argv[2], "libsodium could not start");
    if (std::strcmp(argv[1], "make") == 0)
        return Make(argv[2]);
    if (std::strcmp(argv[1], "seal") == 0)
        return Seal(argv[2]);
    return Usage();
}
