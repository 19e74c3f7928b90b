// Why the machine key is refused or not made, as data and as the one line
// the operator reads: where a key may be made (only in a folder that
// exists, and the default's own folder), with exactly which modes, and the
// keys refused for the folder they are in or their bytes.
#include "platform/linux/key_file.h"
#include "platform/linux/key_notice.h"

#include "tests/support/child_process.h"
#include "tests/support/seccomp_filter.h"
#include "tests/sealing/key_folder.h"
#include "tests/sealing/key_in_child.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/table_rows.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


Bytes SomeKey()
{
    Bytes key(MachineKeyBytes);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0x51 + 3 * i);
    return key;
}

unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
}

struct ReadOutcome {
    bool read;
    KeyProblem problem;
};

ReadOutcome Read(const fs::path& path, KeyCreation creation)
{
    static KeyFileRead file; // a KeyProblem is a path long: off the stack
    ReadKeyFile(path.c_str(), creation, &file);
    return {file.read, file.problem};
}

bool SodiumReady()
{
    return sodium_init() >= 0;
}

} // namespace

class KeyRefusalTest : public KeyFolderTest {
protected:
    void SetUp() override
    {
        KeyFolderTest::SetUp();
        ASSERT_TRUE(SodiumReady());
    }
};

// Each way a key is refused or not made gives its reason and names the
// folder, link or file that failed, and leaves the folders as they were.
TEST_F(KeyRefusalTest, EachRefusalSaysWhichCheckFailedAndWhere)
{
    struct Case {
        const char* name;
        // Prepares the case under its folder; returns the path to read.
        std::function<fs::path(const fs::path& folder)> setup;
        KeyCreation creation;
        KeyRefusal reason;
        const char* where; // under the case's folder; "" for the key path itself
        bool asRoot = false; // gives files away
    };
    const auto keyIn = [](const fs::path& folder, const Bytes& bytes, unsigned mode) {
        WriteFile(folder / "machine.key", bytes, static_cast<fs::perms>(mode));
        return folder / "machine.key";
    };
    const Case cases[] = {
        {"its folder missing, sealing", [](const fs::path& f) { return f / "gone" / "machine.key"; },
         KeyCreation::InExistingFolder, KeyRefusal::FolderMissing, "gone"},
        {"two folders missing, the first named", [](const fs::path& f) { return f / "a" / "b" / "machine.key"; },
         KeyCreation::AlsoItsFolder, KeyRefusal::FolderMissing, "a"},
        {"its folder missing behind a link, though it may be made",
         [](const fs::path& f) {
             fs::create_directory(f / "target");
             fs::create_symlink("target", f / "link");
             return f / "link" / "keys" / "machine.key";
         },
         KeyCreation::AlsoItsFolder, KeyRefusal::FolderMissing, "target/keys"},
        {"missing, unsealing", [](const fs::path& f) { return f / "machine.key"; }, KeyCreation::Never,
         KeyRefusal::KeyMissing, ""},
        {"in a sticky folder open to all",
         [&](const fs::path& f) {
             fs::create_directory(f / "sticky");
             fs::permissions(f / "sticky", static_cast<fs::perms>(01777));
             return keyIn(f / "sticky", SomeKey(), 0600);
         },
         KeyCreation::InExistingFolder, KeyRefusal::KeyFolderMode, "sticky"},
        {"named with a carriage return at its end, sealing",
         [&](const fs::path& f) {
             keyIn(f, SomeKey(), 0600);
             return f / "machine.key\r";
         },
         KeyCreation::InExistingFolder, KeyRefusal::KeyName, ""},
        {"named with a space at its start, unsealing", [](const fs::path& f) { return f / " machine.key"; },
         KeyCreation::Never, KeyRefusal::KeyName, ""},
        {"all zero bytes", [&](const fs::path& f) { return keyIn(f, Bytes(MachineKeyBytes, 0), 0600); },
         KeyCreation::InExistingFolder, KeyRefusal::KeyZero, ""},
        {"one byte short", [&](const fs::path& f) { return keyIn(f, Bytes(MachineKeyBytes - 1, 7), 0600); },
         KeyCreation::InExistingFolder, KeyRefusal::KeySize, ""},
        {"readable by others", [&](const fs::path& f) { return keyIn(f, SomeKey(), 0604); },
         KeyCreation::InExistingFolder, KeyRefusal::KeyMode, ""},
        {"writable by the group", [&](const fs::path& f) { return keyIn(f, SomeKey(), 0620); },
         KeyCreation::InExistingFolder, KeyRefusal::KeyMode, ""},
        {"a FIFO",
         [](const fs::path& f) {
             EXPECT_EQ(mkfifo((f / "machine.key").c_str(), 0600), 0);
             return f / "machine.key";
         },
         KeyCreation::InExistingFolder, KeyRefusal::NotAFile, ""},
        // Looked at, not opened: opening a device can have effects, and
        // this one's open fails (no driver has its number).
        {"a device no driver serves",
         [](const fs::path& f) {
             EXPECT_EQ(mknod((f / "machine.key").c_str(), S_IFCHR | 0600, makedev(240, 77)), 0) << strerror(errno);
             return f / "machine.key";
         },
         KeyCreation::InExistingFolder, KeyRefusal::NotAFile, "", true},
        {"a link to a key",
         [&](const fs::path& f) {
             keyIn(f, SomeKey(), 0600);
             fs::create_symlink("machine.key", f / "link.key");
             return f / "link.key";
         },
         KeyCreation::InExistingFolder, KeyRefusal::NotAFile, ""},
        {"a file where a folder should be",
         [&](const fs::path& f) { return keyIn(f, SomeKey(), 0600) / "machine.key"; },
         KeyCreation::InExistingFolder, KeyRefusal::NotAFolder, "machine.key"},
        {"a folder open to all, not sticky",
         [&](const fs::path& f) {
             fs::create_directory(f / "open");
             fs::permissions(f / "open", static_cast<fs::perms>(0777));
             return keyIn(f / "open", SomeKey(), 0600);
         },
         KeyCreation::InExistingFolder, KeyRefusal::FolderMode, "open"},
        {"a folder of another user's",
         [&](const fs::path& f) {
             fs::create_directory(f / "theirs");
             const fs::path key = keyIn(f / "theirs", SomeKey(), 0600);
             EXPECT_EQ(chown((f / "theirs").c_str(), OtherUser, OtherUser), 0);
             return key;
         },
         KeyCreation::InExistingFolder, KeyRefusal::FolderOwner, "theirs", true},
        {"a key of another user's",
         [&](const fs::path& f) {
             const fs::path key = keyIn(f, SomeKey(), 0600);
             EXPECT_EQ(chown(key.c_str(), OtherUser, OtherUser), 0);
             return key;
         },
         KeyCreation::InExistingFolder, KeyRefusal::KeyOwner, "", true},
        {"behind a link of another user's",
         [&](const fs::path& f) {
             fs::create_directory(f / "keys");
             keyIn(f / "keys", SomeKey(), 0600);
             fs::create_symlink("keys", f / "link");
             EXPECT_EQ(lchown((f / "link").c_str(), OtherUser, OtherUser), 0);
             return f / "link" / "machine.key";
         },
         KeyCreation::InExistingFolder, KeyRefusal::LinkOwner, "link", true},
        {"a relative path", [](const fs::path&) { return fs::path("machine.key"); }, KeyCreation::InExistingFolder,
         KeyRefusal::RelativePath, "machine.key"},
    };
    SkippedRows skipped;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.asRoot && geteuid() != 0) {
            skipped.Add(row.name, "needs root (to give a file away, or to make a device)");
            continue;
        }
        const fs::path folder = Folder("case-" + std::to_string(&row - cases));
        const fs::path path = row.setup(folder);
        std::vector<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            before.push_back(entry.path().string());
        const ReadOutcome outcome = Read(path, row.creation);
        EXPECT_FALSE(outcome.read);
        EXPECT_EQ(static_cast<int>(outcome.problem.reason), static_cast<int>(row.reason));
        const std::string where = row.where[0] == '\0' ? path.string()
            : path.is_relative()                       ? std::string(row.where)
                                                       : (folder / row.where).string();
        EXPECT_EQ(std::string(outcome.problem.where), where);
        std::vector<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            after.push_back(entry.path().string());
        EXPECT_EQ(after, before) << "something was made or removed";
    }
    SkipIfRowsSkipped(skipped);
}

// The key's own folder, where it may be made, gets exactly its mode
// whatever the umask; the key too.
TEST_F(KeyRefusalTest, MadeFolderAndKeyGetTheirModesWhateverTheUmask)
{
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0777}}) {
        SCOPED_TRACE(mask);
        const fs::path path = Folder("umask-" + std::to_string(mask)) / "keys" / "machine.key";
        const mode_t was = umask(mask);
        const ReadOutcome outcome = Read(path, KeyCreation::AlsoItsFolder);
        umask(was);
        EXPECT_TRUE(outcome.read) << static_cast<int>(outcome.problem.reason) << " at " << outcome.problem.where;
        EXPECT_EQ(ModeOf(path.parent_path()), MadeFolderMode);
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{"machine.key"});
    }
}

#if defined(__x86_64__)
// Under umask 0777 what is made comes out mode 0000; a file system that
// ignores the chmod that should mend it must not leave a folder or key of
// the wrong mode behind.
TEST_F(KeyRefusalTest, WhatDoesNotKeepItsModeIsRemoved)
{
    struct Case {
        const char* name;
        fs::path path;
        KeyCreation creation;
    };
    const fs::path folder = Folder("ignores-chmod");
    const Case cases[] = {
        {"the key's folder", folder / "keys" / "machine.key", KeyCreation::AlsoItsFolder},
        {"the key", folder / "machine.key", KeyCreation::InExistingFolder},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const ChildExit run = RunInChild([&] {
            umask(0777);
            // From now on fchmod succeeds without changing anything, as on a
            // file system that ignores modes.
            if (!FailSyscalls({{SYS_fchmod, 0}}))
                return 100;
            return static_cast<int>(Read(row.path, row.creation).problem.reason);
        });
        ASSERT_NE(run.Code(), 100) << "no seccomp filter";
        EXPECT_EQ(run.Code(), static_cast<int>(KeyRefusal::ModeNotKept)) << run.output;
        EXPECT_EQ(Listing(folder), std::vector<std::string>{}) << "what was made is still there";
    }
}
#endif

// Another user hard-links a file of root's that it can read into a sticky
// folder under the key's name: owner and mode pass, the key's folder doesn't.
TEST_F(KeyRefusalTest, KeyHardLinkedByAnotherUserIsRefused)
{
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int protectedLinks = -1;
    setting >> protectedLinks;
    if (geteuid() != 0 || !CanDropPrivileges() || protectedLinks != 0) {
        GTEST_SKIP() << "needs root, a user nobody and fs.protected_hardlinks = 0 (is " << protectedLinks
                     << ") for nobody to link root's file; a key of root's in a sticky folder is tried "
                     << "in EachRefusalSaysWhichCheckFailedAndWhere";
    }
    const fs::path readable = Folder("roots") / "shared.key";
    WriteFile(readable, SomeKey(), static_cast<fs::perms>(0640));
    const gid_t group = getpwnam("nobody")->pw_gid;
    ASSERT_EQ(chown(readable.c_str(), 0, group), 0);
    const fs::path sticky = Folder("sticky");
    fs::permissions(sticky, static_cast<fs::perms>(01777));
    const fs::path planted = sticky / "machine.key";
    const ChildExit linking = RunInChild([&] {
        return DropPrivileges() && link(readable.c_str(), planted.c_str()) == 0 ? 0 : 1;
    });
    ASSERT_EQ(linking.Code(), 0) << "nobody could not link root's file";
    const ReadOutcome outcome = Read(planted, KeyCreation::InExistingFolder);
    EXPECT_FALSE(outcome.read);
    EXPECT_EQ(static_cast<int>(outcome.problem.reason), static_cast<int>(KeyRefusal::KeyFolderMode));
    EXPECT_EQ(std::string(outcome.problem.where), sticky.string());
}

// The default's own folder is the one a seal may make: in a mount namespace
// of its own, on an empty /var/lib, a seal under umask 027 makes
// /var/lib/ornwick with mode 0755 and its key; any other missing folder is
// still refused.
TEST_F(KeyRefusalTest, DefaultFolderIsMadeWithItsModeAndNoOther)
{
    enum Step { Made = 0, NoNamespace, Unmade, WrongMode, NoKey, OtherMade, OtherSealed };
    const ChildExit run = RunInChild([] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("ornwick-test", "/var/lib", "tmpfs", 0, "mode=0755") != 0)
            return static_cast<int>(NoNamespace);
        umask(027);
        unsetenv(MachineKeyVariable);
        if (!Seal(Bytes{'x'}).ok)
            return static_cast<int>(Unmade);
        if (ModeOf("/var/lib/ornwick") != MadeFolderMode)
            return static_cast<int>(WrongMode);
        if (ModeOf(DefaultMachineKeyPath) != 0600u)
            return static_cast<int>(NoKey);
        setenv(MachineKeyVariable, "/var/lib/other/machine.key", 1);
        if (Seal(Bytes{'x'}).ok)
            return static_cast<int>(OtherSealed);
        return static_cast<int>(fs::exists("/var/lib/other") ? OtherMade : Made);
    });
    if (run.Code() == NoNamespace) {
        GTEST_SKIP() << "no mount namespace of its own (needs root): " << run.output;
    }
    EXPECT_EQ(run.Code(), Made) << run.output;
}

namespace {

// The memory this process has locked, from /proc/self/status.
long LockedKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmLck:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
    return -1;
}

} // namespace

// The thread's page, which holds a subkey of the key, is locked like the
// key where the limit leaves room.
TEST_F(KeyRefusalTest, ThreadSubkeyPageIsLocked)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer makes mlock do nothing";
#endif
#endif
    rlimit limit{};
    const long page = sysconf(_SC_PAGESIZE) / 1024;
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur < static_cast<rlim_t>(64 * 1024) || LockedKiB() < 0) {
        GTEST_SKIP() << "RLIMIT_MEMLOCK leaves no room to lock, or no VmLck to read";
    }
    ASSERT_TRUE(Seal(Bytes{'x'}).ok); // the key kept, in locked memory of its own
    long before = -1;
    long during = -1;
    std::thread([&] {
        before = LockedKiB();
        if (Seal(Bytes{'x'}).ok)
            during = LockedKiB();
    }).join();
    EXPECT_GE(during - before, page);
}
