// A key file that goes, or that another process replaces, while a process
// that has sealed under it runs on.
#include "tests/sealing/key_in_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// In a child: seals every 40 ms from now until at least 1.6 s after since
// and three seals begun past the window, sending those back; returns how
// many of those failed.
int SealPastTheWindow(Outcome& outcome, std::chrono::steady_clock::time_point since)
{
    int sent = 0;
    int failed = 0;
    for (;;) {
        const auto begun = std::chrono::steady_clock::now();
        if ((begun - since >= 1600ms && sent + failed >= 3) || begun - since >= 10s)
            break;
        Bytes blob;
        SealInto(outcome, PlainBytes(), &blob);
        if (begun - since >= 1050ms) {
            if (outcome.protectResult == TRUE) {
                SendBlob(blob);
                ++sent;
            } else {
                ++failed;
            }
        }
        usleep(40000);
    }
    return failed;
}

// Whether a fresh process under path opens every blob to PlainBytes().
bool AllOpenInAFreshProcess(const fs::path& path, const std::vector<Bytes>& blobs)
{
    const ChildRun opening = InChild(path, false, [&](Outcome& outcome) {
        bool all = true;
        for (const Bytes& blob : blobs) {
            OpenInto(outcome, blob, PlainBytes());
            all = all && outcome.unprotectResult == TRUE && outcome.plaintextMatches;
        }
        outcome.plaintextMatches = all;
    });
    return ExitedCleanly(opening) && opening.outcome.plaintextMatches;
}

// Another process replaces the key while a process runs: a blob of the new
// key opens at once, and once the window has passed every seal is under the
// key now at the path, so a fresh process opens it.
TEST_F(SealingFaults, KeyReplacedMidRunIsFollowedWithinTheWindow)
{
    const fs::path path = Folder("replaced") / "machine.key";
    const Bytes newKey = Pattern(MachineKeyBytes, 0x77);
    const Bytes newBlob = SealedUnder(newKey);
    const ChildRun run = InChild(path, false, [&](Outcome& outcome) {
        SealInto(outcome, PlainBytes(), nullptr); // makes the first key, and keeps it
        const pid_t other = fork();
        if (other == 0) {
            const fs::path next = path.string() + ".next";
            WriteFile(next, newKey, PrivateMode);
            _exit(rename(next.c_str(), path.c_str()) == 0 ? 0 : 1);
        }
        int status = 0;
        if (other < 0 || waitpid(other, &status, 0) != other || status != 0)
            return;
        const auto changed = std::chrono::steady_clock::now();
        OpenInto(outcome, newBlob, PlainBytes());
        if (SealPastTheWindow(outcome, changed) != 0)
            outcome.protectResult = FALSE;
    });
    ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status;
    EXPECT_EQ(run.outcome.unprotectResult, TRUE) << "a blob of the new key did not open at once";
    EXPECT_EQ(run.outcome.protectResult, TRUE) << "seals failed under the new key";
    const std::vector<Bytes> blobs = SentBlobs(run);
    ASSERT_GE(blobs.size(), 3u);
    EXPECT_EQ(ReadFile(path), newKey);

    EXPECT_TRUE(AllOpenInAFreshProcess(path, blobs)) << "sealed under a key that was no longer at the path";
}

// Another name given to the key while a process seals under it (root
// standing in for another user, who may link any file they can reach where
// fs.protected_hardlinks is 0): the file is read again, and still used.
TEST_F(SealingFaults, KeyGivenASecondLinkMidRunIsStillUsed)
{
    const fs::path path = Folder("linked") / "machine.key";
    const fs::path elsewhere = Folder("elsewhere") / "the-same-key";
    const ChildRun run = InChild(path, false, [&](Outcome& outcome) {
        SealInto(outcome, PlainBytes(), nullptr); // makes the key, and keeps it
        if (outcome.protectResult != TRUE || link(path.c_str(), elsewhere.c_str()) != 0)
            return;
        if (SealPastTheWindow(outcome, std::chrono::steady_clock::now()) != 0)
            outcome.protectResult = FALSE;
    });
    ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status;
    EXPECT_EQ(run.outcome.protectResult, TRUE) << "a second link stopped the seals";
    EXPECT_EQ(NoticeLines(run.output).size(), 1u) << "more than the new key's line: " << run.output;
    ASSERT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(AllOpenInAFreshProcess(path, SentBlobs(run)));
}

// The key a running process used is deleted: once the window has passed it
// refuses every seal, saying once that the key it used was removed, and
// makes no key of its own (the texts it sealed before would open under no
// other); once a key is back at the path it seals under that one.
TEST_F(SealingFaults, KeyDeletedMidRunIsRefusedUntilAKeyIsBack)
{
    const fs::path path = Folder("deleted") / "machine.key";
    const Bytes restored = Pattern(MachineKeyBytes, 0x5b);
    // What the child saw, sent back beside its report.
    struct Seen {
        int failedWhileGone = -1;
        bool madeMeanwhile = true;
        int failedOnceBack = -1;
    };
    int seenPipe[2];
    ASSERT_EQ(pipe(seenPipe), 0);
    const ChildRun run = InChild(path, false, [&](Outcome& outcome) {
        close(seenPipe[0]);
        Seen found;
        SealInto(outcome, PlainBytes(), nullptr); // makes the first key, and keeps it
        if (outcome.protectResult == TRUE && unlink(path.c_str()) == 0) {
            found.failedWhileGone = SealPastTheWindow(outcome, std::chrono::steady_clock::now());
            found.madeMeanwhile = fs::exists(fs::symlink_status(path));
            WriteFile(path, restored, PrivateMode); // from a backup
            found.failedOnceBack = SealPastTheWindow(outcome, std::chrono::steady_clock::now());
        }
        (void)!write(seenPipe[1], &found, sizeof found);
    });
    close(seenPipe[1]);
    Seen seen;
    (void)!read(seenPipe[0], &seen, sizeof seen);
    close(seenPipe[0]);
    ASSERT_TRUE(ExitedCleanly(run)) << "status " << run.status;
    EXPECT_GE(seen.failedWhileGone, 3) << "sealed once the key was gone";
    EXPECT_FALSE(seen.madeMeanwhile) << "a new key was made at the path";
    EXPECT_EQ(seen.failedOnceBack, 0) << "refused the key put back";
    const std::vector<std::string> lines = NoticeLines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_EQ(lines[0].rfind(NewKeyLead(path), 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("ornwick: no machine key at " + path.string() + ": the key this process used, "
                                 + path.string() + ", was removed",
                             0),
              0u)
        << lines[1];
    const std::vector<Bytes> blobs = SentBlobs(run);
    ASSERT_GE(blobs.size(), 3u);

    EXPECT_TRUE(AllOpenInAFreshProcess(path, blobs)) << "sealed under a key other than the one put back";
}

} // namespace
