// The Linux sealing layer with its key file broken in every way we know of.
// Each case gets a fresh key path and runs its calls in a child process, so
// no key the layer may keep in memory carries over, the output can be
// inspected, and a crash fails only that case.
#include "platform/linux/machine_key.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ORNWICK_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#endif
#endif
#ifndef ORNWICK_LEAK_CHECK
#define ORNWICK_LEAK_CHECK() 0
#endif

namespace fs = std::filesystem;

namespace {

const char PlainText[] = "sealed under a broken key?";

// PlainText with its zero byte, as the cases seal it.
Bytes PlainBytes()
{
    return Bytes(PlainText, PlainText + sizeof PlainText);
}

// What a child reports back through its result pipe.
struct Outcome {
    int protectResult = -1; // -1: not called
    bool protectOutTouched = false;
    int unprotectResult = -1;
    bool unprotectOutTouched = false;
    bool plaintextMatches = false;
    int fdsLeaked = 0;
    int leaks = 0;
    int droppedPrivileges = -1; // -1 not asked, 0 failed, 1 done
};

struct ChildRun {
    Outcome outcome;
    std::string output; // everything the child wrote to stdout and stderr
    int status = 0;
};

int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Only root can become nobody; a plain user is already bound by the mode bits.
bool CanDropPrivileges()
{
    return geteuid() != 0 || getpwnam("nobody") != nullptr;
}

bool DropPrivileges()
{
    if (geteuid() != 0)
        return true;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0
        || setuid(nobody->pw_uid) != 0)
        return false;
    // A changed uid makes /proc/self root's; the sanitizers and the fd count read it.
    return prctl(PR_SET_DUMPABLE, 1) == 0 && setuid(0) != 0;
}

// In a child: seals plain, without a description, and keeps what came of it.
void SealInto(Outcome& outcome, const Bytes& plain, Bytes* blob)
{
    const Sealed sealed = Seal(plain, nullptr);
    outcome.protectResult = sealed.ok ? TRUE : FALSE;
    outcome.protectOutTouched = sealed.outputTouched;
    if (blob != nullptr)
        *blob = sealed.blob;
}

// In a child: opens blob and keeps what came of it.
void OpenInto(Outcome& outcome, const Bytes& blob, const Bytes& expected)
{
    const Opened opened = Open(blob);
    outcome.unprotectResult = opened.ok ? TRUE : FALSE;
    outcome.unprotectOutTouched = opened.outputTouched;
    if (opened.ok)
        outcome.plaintextMatches = opened.plain == expected;
}

// Runs body in a child under the key path, with a wide-open umask so that a
// key's mode can't come from it, and with stdout and stderr captured. A call
// that hangs ends the child by the watchdog's SIGALRM instead of hanging the test.
ChildRun InChild(const fs::path& keyPath, bool asNobody, const std::function<void(Outcome&)>& body,
                 const fs::path& workingFolder = {})
{
    const ChildResult<Outcome> child = RunInChild<Outcome>([&](Outcome& outcome) {
        umask(0);
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(4);
        setenv(MachineKeyVariable, keyPath.c_str(), 1);
        if (asNobody)
            outcome.droppedPrivileges = DropPrivileges() ? 1 : 0;
        if (outcome.droppedPrivileges != 0) {
            const int before = OpenDescriptors();
            body(outcome);
            outcome.fdsLeaked = OpenDescriptors() - before;
            outcome.leaks = ORNWICK_LEAK_CHECK();
        }
    });
    ChildRun run;
    run.output = child.output;
    run.status = child.status;
    if (child.reported)
        run.outcome = child.report;
    return run;
}

// In a child: sends a blob back through stdout, the one channel left, its
// size first; a child may send several.
void SendBlob(const Bytes& blob)
{
    const std::uint32_t size = static_cast<std::uint32_t>(blob.size());
    (void)!write(STDOUT_FILENO, &size, sizeof size);
    (void)!write(STDOUT_FILENO, blob.data(), blob.size());
}

// In a child: seals PlainBytes() and sends the blob back.
void SealAndSendBlob(Outcome& outcome)
{
    Bytes blob;
    SealInto(outcome, PlainBytes(), &blob);
    SendBlob(blob);
}

// The blobs that a child sent, in order.
std::vector<Bytes> SentBlobs(const ChildRun& run)
{
    std::vector<Bytes> blobs;
    std::size_t at = 0;
    std::uint32_t size = 0;
    while (run.output.size() - at >= sizeof size) {
        std::memcpy(&size, run.output.data() + at, sizeof size);
        at += sizeof size;
        if (run.output.size() - at < size)
            break;
        blobs.emplace_back(run.output.begin() + static_cast<long>(at), run.output.begin() + static_cast<long>(at + size));
        at += size;
    }
    return blobs;
}

// The first blob a child sent; empty when it sent none.
Bytes SentBlob(const ChildRun& run)
{
    const std::vector<Bytes> blobs = SentBlobs(run);
    return blobs.empty() ? Bytes() : blobs.front();
}

// Output that is one or more notices of the key at path, none twice.
bool OnlyNotices(const std::string& output, const std::string& path)
{
    const std::string lead = "ornwick: no machine key at " + path + ": ";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            return false;
        lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, lead.size(), lead) != 0 || std::count(lines.begin(), lines.begin() + i, lines[i]) != 0)
            return false;
    return !lines.empty();
}

bool ExitedCleanly(const ChildRun& run)
{
    return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

Bytes Pattern(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
    return bytes;
}

bool Contains(const std::string& haystack, const Bytes& needle)
{
    return !needle.empty()
        && haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

class SealingFaults : public KeyFolderTest {
protected:
    // A blob of PlainText sealed under exactly these key bytes.
    Bytes SealedUnder(const Bytes& key)
    {
        const fs::path path = Folder("sealer-" + std::to_string(++sealers)) / "machine.key";
        WriteFile(path, key, PrivateMode);
        const ChildRun run = InChild(path, false, SealAndSendBlob);
        EXPECT_TRUE(ExitedCleanly(run) && run.outcome.protectResult) << run.output;
        return SentBlob(run);
    }

    int sealers = 0;
};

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
};

struct BrokenKey {
    const char* name;
    Setup setup;
    std::size_t fileBytes;
    fs::perms fileMode;
    bool asNobody; // the mode bits must bind, which they don't for root
    fs::perms folderMode = OpenToRead;
};

constexpr uid_t OtherUser = 65534; // nobody's, though chown needs no such user

constexpr fs::perms Mode(unsigned bits)
{
    return static_cast<fs::perms>(bits);
}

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
};

TEST_F(SealingFaults, BrokenKeyFileFailsCleanlyAndIsLeftAsItWas)
{
    for (const BrokenKey& row : BrokenKeys) {
        SCOPED_TRACE(row.name);
        if (row.asNobody && !CanDropPrivileges()) {
            std::cout << "[  SKIPPED ] " << row.name << ": running as root with no user nobody to drop to\n";
            continue;
        }
        const bool givesAway = row.setup == Setup::FileOfAnotherUser || row.setup == Setup::FolderOfAnotherUser
            || row.setup == Setup::LinkOfAnotherUser;
        if (givesAway && geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << row.name << ": only root can give a file to another user\n";
            continue;
        }
        const fs::path folder = Folder(std::string("case-") + std::to_string(&row - BrokenKeys));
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
                std::cout << "[  SKIPPED ] " << row.name << ": mknod refused (" << std::strerror(errno) << ")\n";
                continue;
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
}

// Keys that only trusted users can change: the key is used, and left as it is.
TEST_F(SealingFaults, TrustedKeyFileIsUsed)
{
    struct TrustedKey {
        const char* name;
        fs::perms fileMode;
        fs::perms folderMode;
        bool asNobody; // the key and its folder nobody's, used by nobody
        bool throughLink; // the folder reached through a link of root's
    };
    const TrustedKey cases[] = {
        {"mode 0600", Mode(0600), OpenToRead, false, false},
        {"mode 0640, shared with a group", Mode(0640), OpenToRead, false, false},
        {"mode 0400", Mode(0400), OpenToRead, false, false},
        {"in a private folder", Mode(0600), Mode(0700), false, false},
        {"in a sticky folder open to all", Mode(0600), Mode(01777), false, false},
        {"through a link to its folder", Mode(0600), OpenToRead, false, true},
        {"the caller's own key in its own folder", Mode(0600), OpenToRead, true, false},
    };
    for (const TrustedKey& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.asNobody && (geteuid() != 0 || !CanDropPrivileges())) {
            std::cout << "[  SKIPPED ] " << row.name << ": needs root and a user nobody\n";
            continue;
        }
        const fs::path folder = Folder(std::string("trusted-") + std::to_string(&row - cases));
        const fs::path path = folder / "machine.key";
        const Bytes key = Pattern(MachineKeyBytes, static_cast<std::uint8_t>(0x40 + (&row - cases)));
        WriteFile(path, key, row.fileMode);
        fs::permissions(folder, row.folderMode);
        if (row.asNobody) {
            ASSERT_EQ(chown(folder.c_str(), OtherUser, OtherUser), 0);
            ASSERT_EQ(chown(path.c_str(), OtherUser, OtherUser), 0);
        }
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
}

// Another user makes the key first, in a folder of its own; root must not
// then seal under a key that user chose.
TEST_F(SealingFaults, KeyPlantedByAnotherUserIsRefused)
{
    if (!CanDropPrivileges() || geteuid() != 0) {
        std::cout << "[  SKIPPED ] needs root and a user nobody to plant the key\n";
        return;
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
        std::cout << "[  SKIPPED ] needs root and a user nobody to try root's key\n";
        return;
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

// A key file that goes, or that another process replaces, while a process
// runs: a blob of the new key opens at once, and once the window has passed
// every seal is under the key now at the path, so a fresh process opens it.
TEST_F(SealingFaults, KeyGoneOrReplacedMidRunIsFollowedWithinTheWindow)
{
    struct Change {
        const char* name;
        bool replaced;
    };
    const Change cases[] = {{"deleted", false}, {"replaced by another process", true}};
    for (const Change& row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path path = Folder(std::string("changed-") + std::to_string(&row - cases)) / "machine.key";
        const Bytes newKey = Pattern(MachineKeyBytes, 0x77);
        const Bytes newBlob = SealedUnder(newKey);
        const ChildRun run = InChild(path, false, [&](Outcome& outcome) {
            SealInto(outcome, PlainBytes(), nullptr); // makes the first key, and keeps it
            const pid_t other = fork();
            if (other == 0) {
                const fs::path next = path.string() + ".next";
                if (unlink(path.c_str()) != 0)
                    _exit(1);
                if (row.replaced) {
                    WriteFile(next, newKey, PrivateMode);
                    if (rename(next.c_str(), path.c_str()) != 0)
                        _exit(1);
                }
                _exit(0);
            }
            int status = 0;
            if (other < 0 || waitpid(other, &status, 0) != other || status != 0)
                return;
            const auto changed = std::chrono::steady_clock::now();
            if (row.replaced)
                OpenInto(outcome, newBlob, PlainBytes());
            // Seals through the window and past it; those begun once it has
            // passed go back to be opened.
            using namespace std::chrono_literals;
            int sent = 0;
            for (;;) {
                const auto begun = std::chrono::steady_clock::now();
                if ((begun - changed >= 1600ms && sent >= 3) || begun - changed >= 10s)
                    break;
                Bytes blob;
                SealInto(outcome, PlainBytes(), &blob);
                if (begun - changed >= 1050ms) {
                    SendBlob(blob);
                    ++sent;
                }
                usleep(40000);
            }
        });
        ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status;
        EXPECT_EQ(run.outcome.protectResult, TRUE);
        if (row.replaced) {
            EXPECT_EQ(run.outcome.unprotectResult, TRUE) << "a blob of the new key did not open at once";
        }
        const std::vector<Bytes> blobs = SentBlobs(run);
        ASSERT_GE(blobs.size(), 3u);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "no key at the path";
        if (row.replaced) {
            EXPECT_EQ(ReadFile(path), newKey);
        }

        const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
            bool all = true;
            for (const Bytes& blob : blobs) {
                OpenInto(outcome, blob, PlainBytes());
                all = all && outcome.unprotectResult == TRUE && outcome.plaintextMatches;
            }
            outcome.plaintextMatches = all;
        });
        ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
        EXPECT_TRUE(opening.outcome.plaintextMatches) << "sealed under a key that was no longer at the path";
    }
}

#if defined(__x86_64__)
// Kills the calling process at its first call of syscall; with
// refuseUnnamedFiles, opening an unnamed file (O_TMPFILE) fails as on a file
// system that has none.
bool KillAt(long syscall, bool refuseUnnamedFiles)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(syscall), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    if (refuseUnnamedFiles) {
        const sock_filter refuse[] = {
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        };
        program.insert(program.end(), std::begin(refuse), std::end(refuse));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A creator killed at each step of making the key: nothing it leaves is
// taken for the key, and the next creation leaves the key alone in its folder.
TEST_F(SealingFaults, CreatorKilledAtAnyStepLeavesNothingTheNextCreationKeeps)
{
    struct Step {
        const char* name;
        long syscall;
        bool namedTemporary;
    };
    const Step steps[] = {
        {"writing the key, in an unnamed file", SYS_write, false},
        {"syncing the key, in an unnamed file", SYS_fsync, false},
        {"linking the unnamed file into place", SYS_linkat, false},
        {"writing the key, in a named temporary file", SYS_write, true},
        {"syncing the named temporary file", SYS_fsync, true},
        {"linking the named temporary file into place", SYS_linkat, true},
        {"removing the temporary name", SYS_unlinkat, true},
    };
    for (const Step& row : steps) {
        SCOPED_TRACE(row.name);
        const fs::path folder = Folder(std::string("killed-") + std::to_string(&row - steps)) / "keys";
        fs::create_directory(folder);
        const fs::path path = folder / "machine.key";
        const ChildRun killed = InChild(path, false, [&](Outcome& outcome) {
            if (KillAt(row.syscall, row.namedTemporary))
                SealInto(outcome, PlainBytes(), nullptr);
        });
        ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGSYS)
            << "not killed at that step: status " << killed.status;
        const std::vector<std::string> left = Listing(folder);
        if (!row.namedTemporary) {
            EXPECT_EQ(left, std::vector<std::string>{}) << "an unnamed file left a name";
        }
        for (const std::string& name : left) {
            if (name == "machine.key") {
                EXPECT_EQ(ReadFile(path).size(), MachineKeyBytes) << "an incomplete key was linked";
                fs::remove(path); // so that the next seal creates the key again
            } else {
                // Left a while ago, by a creator long dead.
                const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
                EXPECT_EQ(utimensat(AT_FDCWD, (folder / name).c_str(), anHourAgo, AT_SYMLINK_NOFOLLOW), 0);
            }
        }

        const ChildRun next = InChild(path, false, SealAndSendBlob);
        ASSERT_TRUE(ExitedCleanly(next)) << next.output;
        ASSERT_EQ(next.outcome.protectResult, TRUE);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"machine.key"}) << "a temporary file survived";
        const Bytes blob = SentBlob(next);
        const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
            OpenInto(outcome, blob, PlainBytes());
        });
        ASSERT_TRUE(ExitedCleanly(opening));
        EXPECT_TRUE(opening.outcome.plaintextMatches);
    }
}
#endif

TEST_F(SealingFaults, MissingKeyIsMadePrivateOnFirstSealAndOpensWhatItSealed)
{
    const fs::path path = Folder("fresh") / "machine.key";
    const ChildRun sealing = InChild(path, false, [](Outcome& outcome) {
        Bytes blob;
        SealInto(outcome, PlainBytes(), &blob);
        SendBlob(blob);
        OpenInto(outcome, blob, PlainBytes()); // under the key it has just made and kept
    });
    ASSERT_TRUE(ExitedCleanly(sealing)) << sealing.output;
    ASSERT_EQ(sealing.outcome.protectResult, TRUE);
    EXPECT_EQ(sealing.outcome.unprotectResult, TRUE);
    EXPECT_TRUE(sealing.outcome.plaintextMatches);
    EXPECT_EQ(sealing.outcome.fdsLeaked, 0);
    const Bytes blob = SentBlob(sealing);

    EXPECT_TRUE(IsPrivateFileOfSize(path, MachineKeyBytes)) << "made under umask 0";
    const Bytes key = ReadFile(path);
    EXPECT_EQ(key.size(), MachineKeyBytes);
    EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{"machine.key"});
    EXPECT_FALSE(Contains(std::string(blob.begin(), blob.end()), key)) << "the key is in the blob";

    const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
        OpenInto(outcome, blob, PlainBytes());
    });
    ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
    EXPECT_EQ(opening.outcome.unprotectResult, TRUE);
    EXPECT_TRUE(opening.outcome.plaintextMatches);
    EXPECT_EQ(opening.output, "");
}

// Processes sealing at once on a machine without a key must all end up with
// the one key that won: every blob opens, and the key is private.
TEST_F(SealingFaults, ProcessesCreatingTheKeyAtOnceShareOneKey)
{
    constexpr int Rounds = 4;
    constexpr int Processes = 8;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = Folder("race-" + std::to_string(round));
        const fs::path path = folder / "machine.key";

        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        std::vector<int> blobs;
        for (int i = 0; i < Processes; ++i) {
            int blobPipe[2];
            ASSERT_EQ(pipe(blobPipe), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                close(start[1]);
                close(blobPipe[0]);
                umask(0);
                setenv(MachineKeyVariable, path.c_str(), 1);
                char go;
                (void)!read(start[0], &go, 1); // returns once the parent closes its end
                const std::string plain = "process " + std::to_string(i);
                const Sealed sealed = Seal(Bytes(plain.begin(), plain.end()), nullptr);
                if (!sealed.ok)
                    _exit(2);
                const bool sent = write(blobPipe[1], sealed.blob.data(), sealed.blob.size())
                    == static_cast<ssize_t>(sealed.blob.size());
                _exit(sent ? 0 : 3);
            }
            close(blobPipe[1]);
            children.push_back(pid);
            blobs.push_back(blobPipe[0]);
        }
        close(start[0]);
        close(start[1]);

        std::vector<Bytes> sealed;
        for (int i = 0; i < Processes; ++i) {
            const std::string bytes = ReadToEnd(blobs[i]);
            close(blobs[i]);
            int status = 0;
            waitpid(children[i], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << i << " status " << status;
            sealed.emplace_back(bytes.begin(), bytes.end());
        }

        EXPECT_TRUE(IsPrivateFileOfSize(path, MachineKeyBytes));
        EXPECT_EQ(Listing(path.parent_path()), std::vector<std::string>{"machine.key"}) << "temporary files left";

        const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
            bool all = true;
            for (int i = 0; i < Processes; ++i) {
                const std::string plain = "process " + std::to_string(i);
                OpenInto(outcome, sealed[i], Bytes(plain.begin(), plain.end()));
                all = all && outcome.unprotectResult == TRUE && outcome.plaintextMatches;
            }
            outcome.plaintextMatches = all;
        });
        ASSERT_TRUE(ExitedCleanly(opening)) << opening.output;
        EXPECT_TRUE(opening.outcome.plaintextMatches) << "a blob was sealed under a key that lost the race";
    }
}

} // namespace
