// Making the machine key: on the first seal, private, whatever the umask;
// one key for processes that make it at once; nothing kept of a creator
// killed at any step; the folder it may be made in (only one that exists,
// and the default's own), and nothing left that didn't keep its mode.
#include "tests/sealing/key_file_read.h"
#include "tests/sealing/key_in_child.h"
#include "tests/support/seccomp_filter.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& haystack, const Bytes& needle)
{
    return !needle.empty()
        && haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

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
    const std::vector<std::string> lines = NoticeLines(sealing.output);
    ASSERT_EQ(lines.size(), 1u) << "a key made is announced, once: " << sealing.output;
    EXPECT_EQ(lines[0].rfind(NewKeyLead(path), 0), 0u) << lines[0];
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
        std::vector<StartedChild> children;
        for (int i = 0; i < Processes; ++i) {
            children.push_back(StartChild([&] {
                close(start[1]);
                umask(0);
                setenv(MachineKeyVariable, path.c_str(), 1);
                char go;
                (void)!read(start[0], &go, 1); // returns once the parent closes its end
                const std::string plain = "process " + std::to_string(i);
                const Sealed sealed = Seal(Bytes(plain.begin(), plain.end()), nullptr);
                if (!sealed.ok)
                    return 2;
                const bool sent = write(STDOUT_FILENO, sealed.blob.data(), sealed.blob.size())
                    == static_cast<ssize_t>(sealed.blob.size());
                return sent ? 0 : 3;
            }));
        }
        close(start[0]);
        close(start[1]);

        std::vector<Bytes> sealed;
        int announced = 0;
        for (int i = 0; i < Processes; ++i) {
            const ChildExit run = FinishChild(children[i]);
            EXPECT_EQ(run.Code(), 0) << "process " << i << " status " << run.status;
            // Its blob follows the line of the key it made, if it made one.
            std::string blob = run.output;
            if (blob.rfind(NewKeyLead(path), 0) == 0) {
                ++announced;
                blob.erase(0, blob.find('\n') + 1);
            }
            sealed.emplace_back(blob.begin(), blob.end());
        }
        EXPECT_EQ(announced, 1) << "the key that won is announced by its maker alone";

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

#if defined(__x86_64__)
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
            if (KillAtSyscall(row.syscall, row.namedTemporary))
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

} // namespace

// Making the key and its folder straight through ReadKeyFile.
class KeyFileCreation : public KeyFolderTest {
protected:
    void SetUp() override
    {
        KeyFolderTest::SetUp();
        ASSERT_GE(sodium_init(), 0);
    }
};

// The key's own folder, where it may be made, gets exactly its mode
// whatever the umask; the key too.
TEST_F(KeyFileCreation, MadeFolderAndKeyGetTheirModesWhateverTheUmask)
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
TEST_F(KeyFileCreation, WhatDoesNotKeepItsModeIsRemoved)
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

// The default's own folder is the one a seal may make: in a mount namespace
// of its own, on an empty /var/lib, a seal under umask 027 makes
// /var/lib/ornwick with mode 0755 and its key; any other missing folder is
// still refused.
TEST_F(KeyFileCreation, DefaultFolderIsMadeWithItsModeAndNoOther)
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
