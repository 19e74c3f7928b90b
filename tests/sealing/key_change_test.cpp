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

namespace {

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

} // namespace
