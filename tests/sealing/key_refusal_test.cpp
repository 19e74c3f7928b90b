// Why the machine key is refused or not made, as data: the reason and the
// folder, link or file that failed, and the keys refused for the folder
// they are in or their bytes. (Where and with which modes a key is made is
// key_creation_test.cpp's; the operator's lines are notice_text_test.cpp's.)
#include "platform/linux/key_file.h"
#include "platform/linux/key_notice.h"

#include "tests/support/child_process.h"
#include "tests/sealing/key_folder.h"
#include "tests/sealing/key_file_read.h"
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
#include <vector>

#include <fcntl.h>
#include <pwd.h>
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

