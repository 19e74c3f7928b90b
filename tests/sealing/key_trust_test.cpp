// Which key files the sealing layer trusts: every broken or untrusted key
// file fails cleanly and is left as it was, the keys that only trusted users
// can change are used, and a key of another user's is of no use, in a user
// namespace too. Each row of a table is a case of its own, so that a row
// this machine can't set up is reported as skipped.
#include "tests/sealing/key_in_child.h"
#include "tests/support/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How a case leaves the key path before the calls.
enum class Setup {
    Missing,
    File,                // fileBytes of mode fileMode, root's
    FileOfAnotherUser,   // a good key file, but another user's
    FolderOfAnotherUser, // a good key file of root's, in another user's folder
    FolderWritableBy,    // a good key file, in a folder of mode folderMode
    Folder,
    Fifo,
    Device,            // a character device like /dev/null
    LinkToKey,         // a link to a good key file beside it
    DanglingLink,
    LinkOfAnotherUser, // a good key file, reached through another user's link to its folder
    Relative,          // a good key file, named by a path relative to the working folder
    OverlongName,      // named by a last component longer than NAME_MAX
    OverlongPath,      // a good key file, named by a path longer than PATH_MAX
    UnwritableFolder,
    SlippedName,       // a good key file, named with nameSlip added to its name
};

struct BrokenKey {
    const char* name;
    Setup setup;
    std::size_t fileBytes;
    fs::perms fileMode;
    bool asNobody; // the mode bits must bind, which they don't for root
    fs::perms folderMode = OpenToRead;
    const char* nameSlip = ""; // "^" stands for the name the key has
};

const BrokenKey BrokenKeys[] = {
    {"missing (unsealing never creates one)", Setup::Missing, 0, PrivateMode, false},
    {"empty", Setup::File, 0, PrivateMode, false},
    {"one byte short", Setup::File, MachineKeyBytes - 1, PrivateMode, false},
    {"one byte long", Setup::File, MachineKeyBytes + 1, PrivateMode, false},
    {"unreadable", Setup::File, MachineKeyBytes, fs::perms::none, true},
    // A key that others can change or read is no secret of the machine's.
    {"mode 0644", Setup::File, MachineKeyBytes, Mode(0644), false},
    {"mode 0604", Setup::File, MachineKeyBytes, Mode(0604), false},
    {"mode 0620", Setup::File, MachineKeyBytes, Mode(0620), false},
    {"mode 0666", Setup::File, MachineKeyBytes, Mode(0666), false},
    {"mode 0777", Setup::File, MachineKeyBytes, Mode(0777), false},
    {"owned by another user", Setup::FileOfAnotherUser, MachineKeyBytes, PrivateMode, false},
    {"in a folder of another user", Setup::FolderOfAnotherUser, MachineKeyBytes, PrivateMode, false},
    {"in a folder of mode 0777", Setup::FolderWritableBy, MachineKeyBytes, PrivateMode, false, Mode(0777)},
    {"in a folder of mode 0775", Setup::FolderWritableBy, MachineKeyBytes, PrivateMode, false, Mode(0775)},
    // Another user could take the key's name first there, or link a file
    // of root's it can read to that name.
    {"in a sticky folder open to all", Setup::FolderWritableBy, MachineKeyBytes, PrivateMode, false, Mode(01777)},
    {"in a sticky folder its group can write", Setup::FolderWritableBy, MachineKeyBytes, PrivateMode, false,
     Mode(01775)},
    {"a folder", Setup::Folder, 0, PrivateMode, false},
    {"a FIFO", Setup::Fifo, 0, PrivateMode, false},
    {"a device", Setup::Device, 0, PrivateMode, false},
    {"a link to a good key", Setup::LinkToKey, MachineKeyBytes, PrivateMode, false},
    {"a dangling link", Setup::DanglingLink, 0, PrivateMode, false},
    {"behind a link of another user in a sticky folder", Setup::LinkOfAnotherUser, MachineKeyBytes, PrivateMode,
     false, Mode(01777)},
    {"named by a relative path", Setup::Relative, MachineKeyBytes, PrivateMode, false},
    {"named by a name longer than NAME_MAX", Setup::OverlongName, 0, PrivateMode, false},
    {"named by a path longer than PATH_MAX", Setup::OverlongPath, MachineKeyBytes, PrivateMode, false},
    {"missing in a folder it can't write", Setup::UnwritableFolder, 0, PrivateMode, true},
    // An operator's slips: none may make a second key beside the real one.
    {"named with a carriage return at its end", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead,
     "^\r"},
    {"named with a space at its end", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead, "^ "},
    {"named with a space at its start", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead, " ^"},
    {"named with a tab at its end", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead, "^\t"},
    {"named with a no-break space at its end", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead,
     "^\u00a0"},
    {"named with an ideographic space at its start", Setup::SlippedName, MachineKeyBytes, PrivateMode, false,
     OpenToRead, "\u3000^"},
    {"named with a terminal escape in it", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead,
     "\x1b[8m^"},
    {"named with a delete byte in it", Setup::SlippedName, MachineKeyBytes, PrivateMode, false, OpenToRead,
     "^\x7f"},
};

class BrokenKeyFile : public SealingFaults, public testing::WithParamInterface<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(SealingFaults, BrokenKeyFile, testing::Range<std::size_t>(0, std::size(BrokenKeys)),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                             return RowTestName(BrokenKeys[row.param].name);
                         });

TEST_P(BrokenKeyFile, FailsCleanlyAndIsLeftAsItWas)
{
    const BrokenKey& row = BrokenKeys[GetParam()];
    if (row.asNobody && !CanDropPrivileges()) {
        GTEST_SKIP() << "running as root with no user nobody to drop to";
    }
    const bool givesAway = row.setup == Setup::FileOfAnotherUser || row.setup == Setup::FolderOfAnotherUser
        || row.setup == Setup::LinkOfAnotherUser;
    if (givesAway && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    const fs::path folder = Folder("case");
    fs::path path = folder / "machine.key"; // the file the layer must leave as it is
    fs::path named = path;                  // the key path the layer is given
    fs::path working;
    const Bytes fileBytes = Pattern(row.fileBytes, 0x31);
    switch (row.setup) {
    case Setup::Missing:
        break;
    case Setup::File:
    case Setup::Relative:
        WriteFile(path, fileBytes, row.fileMode);
        if (row.setup == Setup::Relative) {
            named = "machine.key";
            working = folder;
        }
        break;
    case Setup::OverlongName:
        named = folder / std::string(NAME_MAX + 1, 'k');
        break;
    case Setup::OverlongPath: {
        WriteFile(path, fileBytes, row.fileMode);
        std::string longer = folder.string();
        while (longer.size() <= 2 * PATH_MAX)
            longer += "/.";
        named = longer + "/machine.key";
        break;
    }
    case Setup::FileOfAnotherUser:
        WriteFile(path, fileBytes, row.fileMode);
        ASSERT_EQ(chown(path.c_str(), OtherUser, OtherUser), 0);
        break;
    case Setup::FolderOfAnotherUser:
        WriteFile(path, fileBytes, row.fileMode);
        ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
        break;
    case Setup::FolderWritableBy:
        WriteFile(path, fileBytes, row.fileMode);
        fs::permissions(folder, row.folderMode);
        break;
    case Setup::Folder:
        fs::create_directory(path);
        break;
    case Setup::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Setup::Device:
        if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "mknod refused (" << std::strerror(errno) << ")";
        }
        break;
    case Setup::LinkToKey:
        WriteFile(folder / "real.key", fileBytes, row.fileMode);
        fs::create_symlink("real.key", path);
        path = folder / "real.key";
        break;
    case Setup::DanglingLink:
        fs::create_symlink(folder / "nowhere", path);
        break;
    case Setup::LinkOfAnotherUser:
        fs::create_directory(folder / "keys");
        path = folder / "keys" / "machine.key";
        WriteFile(path, fileBytes, row.fileMode);
        fs::permissions(folder, row.folderMode);
        fs::create_symlink("keys", folder / "link");
        ASSERT_EQ(lchown((folder / "link").c_str(), OtherUser, OtherUser), 0);
        named = folder / "link" / "machine.key";
        break;
    case Setup::UnwritableFolder:
        fs::permissions(folder, Mode(0555));
        break;
    case Setup::SlippedName: {
        WriteFile(path, fileBytes, row.fileMode);
        std::string name = row.nameSlip;
        name.replace(name.find('^'), 1, "machine.key");
        named = folder / name;
        break;
    }
    }
    const std::vector<std::string> before = Listing(path.parent_path());
    struct stat was {};
    const bool keyFile = lstat(path.c_str(), &was) == 0 && S_ISREG(was.st_mode);

    // The blob would open if the layer made a key of whatever bytes it found.
    Bytes careless = fileBytes;
    careless.resize(MachineKeyBytes, 0);
    // A zero key is refused as well, so one set bit stands in for it.
    if (std::count(careless.begin(), careless.end(), 0) == MachineKeyBytes)
        careless[0] = 1;
    const Bytes blob = SealedUnder(careless);
    ASSERT_FALSE(blob.empty());

    const bool unsealOnly = row.setup == Setup::Missing;
    const ChildRun run = InChild(named, row.asNobody, [&](Outcome& outcome) {
        OpenInto(outcome, blob, PlainBytes());
        if (!unsealOnly)
            SealInto(outcome, PlainBytes(), nullptr);
    }, working);

    ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status << ": " << run.output;
    ASSERT_NE(run.outcome.droppedPrivileges, 0) << "could not become nobody";
    EXPECT_EQ(run.outcome.unprotectResult, FALSE);
    EXPECT_FALSE(run.outcome.unprotectOutTouched);
    if (!unsealOnly) {
        EXPECT_EQ(run.outcome.protectResult, FALSE);
        EXPECT_FALSE(run.outcome.protectOutTouched);
    }
    EXPECT_EQ(run.outcome.fdsLeaked, 0);
    EXPECT_EQ(run.outcome.leaks, 0);
    EXPECT_TRUE(OnlyNotices(run.output, named.string())) << run.output;

    EXPECT_EQ(Listing(path.parent_path()), before) << "a key or a temporary file was left";
    if (keyFile) {
        struct stat is {};
        ASSERT_EQ(lstat(path.c_str(), &is), 0);
        EXPECT_EQ(ReadFile(path), fileBytes) << "the broken key was replaced";
        EXPECT_EQ(is.st_mode, was.st_mode);
        EXPECT_EQ(is.st_uid, was.st_uid);
    }
    EXPECT_FALSE(fs::exists(folder / "nowhere")) << "a key was made through the link";
}

// Keys that only trusted users can change: the key is used, and left as it is.
struct TrustedKey {
    const char* name;
    fs::perms fileMode;
    fs::perms folderMode;
    bool asNobody; // the key and its folder nobody's, used by nobody
    bool throughLink; // the folder reached through a link of root's
    bool secondLink = false; // another name for the key, in a folder beside its own
};
const TrustedKey TrustedKeys[] = {
    {"mode 0600", Mode(0600), OpenToRead, false, false},
    {"mode 0640, shared with a group", Mode(0640), OpenToRead, false, false},
    {"mode 0400", Mode(0400), OpenToRead, false, false},
    {"in a private folder", Mode(0600), Mode(0700), false, false},
    {"through a link to its folder", Mode(0600), OpenToRead, false, true},
    // Another name for it, which root makes here for another user (so that
    // no machine-wide setting changes): it gives no one the key's bytes.
    {"with a second link in another folder", Mode(0600), OpenToRead, false, false, true},
    {"the caller's own key in its own folder", Mode(0600), OpenToRead, true, false},
};

class TrustedKeyFile : public SealingFaults, public testing::WithParamInterface<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(SealingFaults, TrustedKeyFile, testing::Range<std::size_t>(0, std::size(TrustedKeys)),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                             return RowTestName(TrustedKeys[row.param].name);
                         });

TEST_P(TrustedKeyFile, IsUsed)
{
    const std::size_t index = GetParam();
    const TrustedKey& row = TrustedKeys[index];
    if (row.asNobody && (geteuid() != 0 || !CanDropPrivileges())) {
        GTEST_SKIP() << "needs root and a user nobody";
    }
    const fs::path folder = Folder("trusted");
    const fs::path path = folder / "machine.key";
    const Bytes key = Pattern(MachineKeyBytes, static_cast<std::uint8_t>(0x40 + index));
    WriteFile(path, key, row.fileMode);
    fs::permissions(folder, row.folderMode);
    if (row.asNobody) {
        ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
        ASSERT_EQ(chown(path.c_str(), OtherUser, OtherUser), 0);
    }
    if (row.secondLink)
        fs::create_hard_link(path, Folder("elsewhere") / "link-to-the-key");
    fs::path named = path;
    if (row.throughLink) {
        fs::create_symlink(folder.filename(), root / ("link-" + folder.filename().string()));
        named = root / ("link-" + folder.filename().string()) / "machine.key";
    }
    const Bytes blob = SealedUnder(key);
    const ChildRun run = InChild(named, row.asNobody, [&](Outcome& outcome) {
        OpenInto(outcome, blob, PlainBytes());
        SealInto(outcome, PlainBytes(), nullptr);
    });
    ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status << ": " << run.output;
    ASSERT_NE(run.outcome.droppedPrivileges, 0) << "could not become nobody";
    EXPECT_EQ(run.outcome.unprotectResult, TRUE);
    EXPECT_TRUE(run.outcome.plaintextMatches);
    EXPECT_EQ(run.outcome.protectResult, TRUE);
    EXPECT_EQ(run.outcome.fdsLeaked, 0);
    EXPECT_EQ(ReadFile(path), key);
    EXPECT_EQ(fs::status(path).permissions(), row.fileMode);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"machine.key"});
}

// Another user makes the key first, in a folder of its own; root must not
// then seal under a key that user chose.
TEST_F(SealingFaults, KeyPlantedByAnotherUserIsRefused)
{
    if (!CanDropPrivileges() || geteuid() != 0) {
        GTEST_SKIP() << "needs root and a user nobody to plant the key";
    }
    const fs::path folder = Folder("planted");
    fs::create_directory(folder / "keys");
    ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
    ASSERT_EQ(chown((folder / "keys").c_str(), OtherUser, OtherUser), 0);
    const fs::path path = folder / "keys" / "machine.key";
    const ChildRun planting = InChild(path, true, SealAndSendBlob);
    ASSERT_TRUE(ExitedCleanly(planting)) << planting.output;
    ASSERT_EQ(planting.outcome.protectResult, TRUE) << "nobody could not make its key";
    const Bytes planted = SentBlob(planting);

    const ChildRun run = InChild(path, false, [&](Outcome& outcome) {
        OpenInto(outcome, planted, PlainBytes());
        SealInto(outcome, PlainBytes(), nullptr);
    });
    ASSERT_TRUE(ExitedCleanly(run)) << run.output;
    EXPECT_EQ(run.outcome.unprotectResult, FALSE);
    EXPECT_EQ(run.outcome.protectResult, FALSE);
    EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{"machine.key"});
}

// The key root's first seal makes is root's alone: another local user can
// neither open root's blobs with it nor seal with it, and it is left as it was.
TEST_F(SealingFaults, KeyMadeByRootIsOfNoUseToAnotherUser)
{
    if (!CanDropPrivileges() || geteuid() != 0) {
        GTEST_SKIP() << "needs root and a user nobody to try root's key";
    }
    const fs::path folder = Folder("made-by-root");
    const fs::path path = folder / "machine.key";
    const ChildRun making = InChild(path, false, SealAndSendBlob);
    ASSERT_TRUE(ExitedCleanly(making)) << making.output;
    ASSERT_EQ(making.outcome.protectResult, TRUE);
    const Bytes blob = SentBlob(making);
    ASSERT_TRUE(IsPrivateFileOfSize(path, MachineKeyBytes)) << "made under umask 0";
    const Bytes key = ReadFile(path);

    const ChildRun run = InChild(path, true, [&](Outcome& outcome) {
        OpenInto(outcome, blob, PlainBytes());
        SealInto(outcome, PlainBytes(), nullptr);
    });
    ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status << ": " << run.output;
    ASSERT_EQ(run.outcome.droppedPrivileges, 1) << "could not become nobody";
    EXPECT_EQ(run.outcome.unprotectResult, FALSE) << "nobody opened a blob of root's key";
    EXPECT_FALSE(run.outcome.unprotectOutTouched);
    EXPECT_EQ(run.outcome.protectResult, FALSE);
    EXPECT_FALSE(run.outcome.protectOutTouched);
    EXPECT_EQ(run.outcome.fdsLeaked, 0);
    EXPECT_TRUE(OnlyNotices(run.output, path.string())) << run.output;

    struct stat is {};
    ASSERT_EQ(lstat(path.c_str(), &is), 0);
    EXPECT_EQ(is.st_uid, 0u) << "the key is no longer root's";
    EXPECT_TRUE(IsPrivateFileOfSize(path, MachineKeyBytes));
    EXPECT_EQ(ReadFile(path), key);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"machine.key"});
    const ChildRun opening = InChild(path, false, [&](Outcome& outcome) { OpenInto(outcome, blob, PlainBytes()); });
    ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
    EXPECT_TRUE(opening.outcome.plaintextMatches) << "root's blob no longer opens for root";
}

// In a child: enters a user namespace of its own that maps this process's
// uid and gid (root's) as 65534, the overflow uid, as
// `unshare --user --map-user=65534 --map-group=65534` does, and drops the
// capabilities that come with it, as that command's exec does. Files of
// every user it doesn't map, nobody's among them, then show 65534 too.
bool EnterNamespaceAsOverflowUid()
{
    const auto write = [](const char* path, const char* text) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
        if (fd >= 0)
            close(fd);
        return written;
    };
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    return unshare(CLONE_NEWUSER) == 0 && write("/proc/self/setgroups", "deny")
        && write("/proc/self/uid_map", "65534 0 1") && write("/proc/self/gid_map", "65534 0 1")
        && syscall(SYS_capset, &header, none) == 0 && geteuid() == 65534;
}

// Another user's key seen from a user namespace in which the process runs
// as the overflow uid, so that the other user's files show its own uid:
// refused, in that user's folder or in root's. The key the namespaced
// process made itself is still used, by it and by the next such process.
TEST_F(SealingFaults, InAUserNamespaceAnotherUsersKeyIsRefusedAndItsOwnKeyUsed)
{
    if (geteuid() != 0 || !CanDropPrivileges()) {
        GTEST_SKIP() << "needs root, to give files to another user";
    }
    const ChildExit probe = RunInChild([] { return EnterNamespaceAsOverflowUid() ? 0 : 1; });
    if (probe.Code() != 0) {
        GTEST_SKIP() << "no user namespace of its own here";
    }
    struct Case {
        const char* name;
        bool othersFolder; // else root's
    };
    const Case cases[] = {{"in that user's folder", true}, {"in root's folder", false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path folder = Folder(std::string("others-") + (row.othersFolder ? "folder" : "key"));
        const fs::path path = folder / "machine.key";
        const Bytes key = Pattern(MachineKeyBytes, 0x2d);
        const Bytes blob = SealedUnder(key);
        WriteFile(path, key, Mode(0640)); // read through root's group, which the namespaced process keeps
        ASSERT_EQ(chown(path.c_str(), OtherUser, 0), 0);
        if (row.othersFolder) {
            ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
        }
        const ChildRun run = InChild(path, false, [&](Outcome& outcome) {
            if (!EnterNamespaceAsOverflowUid())
                return;
            OpenInto(outcome, blob, PlainBytes());
            SealInto(outcome, PlainBytes(), nullptr);
        });
        ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status << ": " << run.output;
        EXPECT_EQ(run.outcome.unprotectResult, FALSE) << "opened a blob of another user's key";
        EXPECT_EQ(run.outcome.protectResult, FALSE) << "sealed under another user's key";
        EXPECT_TRUE(OnlyNotices(run.output, path.string())) << run.output;
        EXPECT_NE(run.output.find((row.othersFolder ? folder : path).string() + " shows this process's own uid"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(ReadFile(path), key);
    }

    const fs::path own = Folder("own") / "machine.key";
    const ChildRun making = InChild(own, false, [&](Outcome& outcome) {
        if (EnterNamespaceAsOverflowUid())
            SealAndSendBlob(outcome);
    });
    ASSERT_TRUE(ExitedCleanly(making)) << making.output;
    ASSERT_EQ(making.outcome.protectResult, TRUE) << making.output;
    const ChildRun opening = InChild(own, false, [&](Outcome& outcome) {
        if (!EnterNamespaceAsOverflowUid())
            return;
        OpenInto(outcome, SentBlob(making), PlainBytes());
        SealInto(outcome, PlainBytes(), nullptr);
    });
    ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
    EXPECT_TRUE(opening.outcome.plaintextMatches) << opening.output;
    EXPECT_EQ(opening.outcome.protectResult, TRUE);
    EXPECT_EQ(opening.output, "");
}

} // namespace
