// The sealing layer where the kernel gives no random bytes: getrandom
// missing or refused by a seccomp filter, and /dev/urandom missing, not the
// kernel's device, or out of reach for want of a descriptor. libsodium ends
// the process then, and the process is a JVM: the layer must fail the call
// instead, and work again once random bytes can be had. Each case runs in a
// child process, so that a filter binds only it and an abort fails only it.
#include "platform/linux/dpapi.h"
#include "platform/linux/machine_key.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/child_process.h"
#include "tests/support/seccomp_filter.h"
#include "tests/support/table_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <string>

#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const Bytes PlainText = {'n', 'o', ' ', 'd', 'i', 'c', 'e', 0};

// What a child found, sent back whole.
struct Report {
    char skipped[160]; // why the case could not be set up; empty when it ran
    int refusedSeals; // seals that gave FALSE and left the outputs alone
    int refusedOpens;
    bool sealedOnThisThread; // once random bytes were back, by the thread that sealed before the loss
    bool sealedAfter; // once random bytes could be had again
    bool openedAfter;
    int fdsLeaked;
    int leaks;
    std::uint32_t blobSize;
    std::uint8_t blob[256];
};

void Skip(Report& report, const std::string& why)
{
    std::snprintf(report.skipped, sizeof report.skipped, "%s", why.c_str());
}

// One way for /dev/urandom to be of no use in this child, undone by lift.
struct UrandomLoss {
    const char* name;
    int getrandomError;
    // False with a reason in report when it can't be set up here.
    bool (*take)(Report& report, const fs::path& scratch);
    void (*lift)();
};

// Mounts made from now on are this child's alone. Only root may.
bool OwnMountNamespace(Report& report)
{
    if (geteuid() != 0) {
        Skip(report, "only root can give a child a mount namespace of its own");
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Skip(report, std::string("no mount namespace: ") + std::strerror(errno));
        return false;
    }
    return true;
}

bool HideDev(Report& report, const fs::path&)
{
    if (!OwnMountNamespace(report))
        return false;
    if (mount("none", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=16k") != 0) {
        Skip(report, std::string("can't mount over /dev: ") + std::strerror(errno));
        return false;
    }
    return true;
}

void ShowDev()
{
    (void)umount2("/dev", MNT_DETACH);
}

const char* const RandomDevices[] = {"/dev/urandom", "/dev/random"};

// libsodium falls back on /dev/random: both are covered.
bool PlainFilesAsRandomDevices(Report& report, const fs::path& scratch)
{
    if (!OwnMountNamespace(report))
        return false;
    const fs::path file = scratch / "not-random";
    std::ofstream(file) << "0123456789abcdef0123456789abcdef";
    for (const char* device : RandomDevices) {
        if (mount(file.c_str(), device, nullptr, MS_BIND, nullptr) != 0) {
            Skip(report, std::string("can't bind a file over ") + device + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

void RealRandomDevices()
{
    for (const char* device : RandomDevices)
        (void)umount2(device, MNT_DETACH);
}

rlimit descriptorsBefore;

// The lowest free descriptor becomes the limit, so that no file opens.
bool NoDescriptorLeft(Report& report, const fs::path&)
{
    const int lowestFree = dup(STDERR_FILENO);
    if (lowestFree < 0 || getrlimit(RLIMIT_NOFILE, &descriptorsBefore) != 0) {
        Skip(report, std::string("no descriptor limit: ") + std::strerror(errno));
        return false;
    }
    close(lowestFree);
    const rlimit none = {static_cast<rlim_t>(lowestFree), descriptorsBefore.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) {
        Skip(report, std::string("can't lower the descriptor limit: ") + std::strerror(errno));
        return false;
    }
    return true;
}

void DescriptorsBack()
{
    (void)setrlimit(RLIMIT_NOFILE, &descriptorsBefore);
}

const UrandomLoss Losses[] = {
    {"getrandom missing (ENOSYS), no /dev at all", ENOSYS, HideDev, ShowDev},
    {"getrandom refused (EPERM), plain files as /dev/urandom and /dev/random", EPERM, PlainFilesAsRandomDevices,
     RealRandomDevices},
    {"getrandom refused (EPERM), no descriptor left to open /dev/urandom", EPERM, NoDescriptorLeft, DescriptorsBack},
};

// In a child: getrandom fails as the row says, and /dev/urandom is of no use.
bool LoseRandomness(Report& report, const UrandomLoss& loss, const fs::path& scratch)
{
    if (!loss.take(report, scratch))
        return false;
    if (!FailSyscalls({{SYS_getrandom, loss.getrandomError}})) {
        Skip(report, std::string("no seccomp filter: ") + std::strerror(errno)
                 + " (qemu's user mode refuses them)");
        return false;
    }
    return true;
}

void CountRefusal(const Sealed& sealed, int& refused)
{
    refused += Refused(sealed) ? 1 : 0;
}

void CountRefusal(const Opened& opened, int& refused)
{
    refused += Refused(opened) ? 1 : 0;
}

// In a child: seals PlainText and opens what came of it; both must work.
void SealAndOpen(Report& report)
{
    const Sealed sealed = Seal(PlainText);
    report.sealedAfter = sealed.ok;
    const Opened opened = Open(sealed.blob);
    report.openedAfter = sealed.ok && opened.ok && opened.plain == PlainText;
}

// Runs call on a thread of its own, which draws nonces of its own, and
// waits for it. Not std::thread: UBSan checks its virtual call through a
// pipe, which it can't make with no descriptor left.
void OnANewThread(const std::function<void()>& call)
{
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    if (pthread_create(&thread, nullptr, run, const_cast<std::function<void()>*>(&call)) != 0)
        std::abort();
    pthread_join(thread, nullptr);
}

class NoRandomness : public KeyFolderTest {
protected:
    fs::path keyPath;
    Bytes blob; // PlainText, sealed under the key by another process
    SkippedRows skipped; // the cases that could not be set up here, and why

    // Whether the child ran the case and survived it; a case it could not
    // set up is reported as skipped, with the reason. What it printed must
    // be noticeOn's notice alone, one line, or nothing when that is empty.
    bool RanToTheEnd(const ChildResult<Report>& run, const UrandomLoss& loss, const std::string& noticeOn = "")
    {
        if (!run.reported) {
            ADD_FAILURE() << "the child did not survive: " << HowItEnded(run.status) << "\n" << run.output;
            return false;
        }
        if (run.report.skipped[0] != '\0') {
            skipped.Add(loss.name, run.report.skipped);
            return false;
        }
        EXPECT_EQ(run.report.fdsLeaked, 0);
        EXPECT_EQ(run.report.leaks, 0);
        if (noticeOn.empty()) {
            EXPECT_EQ(run.output, "") << "printed something";
        } else {
            const std::string lead = "ornwick: no machine key at " + noticeOn + ": ";
            EXPECT_EQ(run.output.compare(0, lead.size(), lead), 0) << run.output;
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
        return true;
    }


    void SetUp() override
    {
        KeyFolderTest::SetUp();
        keyPath = Folder("keys") / "machine.key";
        setenv(MachineKeyVariable, keyPath.c_str(), 1);
        // Sealed in a child, so that this process never readies the layer
        // and the children it forks start as a fresh process would.
        const ChildResult<Report> sealing = RunInChild<Report>([](Report& report) {
            const Sealed sealed = Seal(PlainText);
            if (sealed.ok && sealed.blob.size() <= sizeof report.blob) {
                report.blobSize = static_cast<std::uint32_t>(sealed.blob.size());
                std::memcpy(report.blob, sealed.blob.data(), sealed.blob.size());
            }
        });
        ASSERT_TRUE(sealing.reported) << HowItEnded(sealing.status) << "\n" << sealing.output;
        ASSERT_NE(sealing.report.blobSize, 0u) << sealing.output;
        blob.assign(sealing.report.blob, sealing.report.blob + sealing.report.blobSize);
    }
};

// A process that finds no random bytes from its first call: every seal and
// open gives FALSE (libsodium is not even readied, as that would end the
// process), and the first call after they can be had again works.
TEST_F(NoRandomness, FromTheStartEveryCallFailsUntilRandomBytesCanBeHad)
{
    for (const UrandomLoss& loss : Losses) {
        SCOPED_TRACE(loss.name);
        const ChildResult<Report> run = RunInChild<Report>([&](Report& report) {
            const int before = OpenDescriptorCount();
            if (!LoseRandomness(report, loss, root))
                return;
            for (int call = 0; call < 2; ++call) {
                CountRefusal(Seal(PlainText), report.refusedSeals);
                CountRefusal(Open(blob), report.refusedOpens);
            }
            loss.lift();
            report.fdsLeaked = OpenDescriptorCount() - before;
            // Readied now, libsodium may keep /dev/urandom open: its own, for good.
            SealAndOpen(report);
            report.leaks = ChildLeaks();
        });
        if (!RanToTheEnd(run, loss))
            continue;
        EXPECT_EQ(run.report.refusedSeals, 2);
        EXPECT_EQ(run.report.refusedOpens, 2);
        EXPECT_TRUE(run.report.sealedAfter) << "no seal once random bytes were back";
        EXPECT_TRUE(run.report.openedAfter);
    }
    SkipIfRowsSkipped(skipped);
}

// Random bytes lost once the layer is ready: every seal needs fresh ones
// (nonce.h), so every seal gives FALSE and makes nothing, on the thread that
// sealed before as on a new thread or under a new key; every open still
// works; and seals work again on both threads once they are back.
TEST_F(NoRandomness, LostLaterEverySealFailsAndEveryOpenWorks)
{
    for (const UrandomLoss& loss : Losses) {
        SCOPED_TRACE(loss.name);
        const fs::path newKeyFolder = Folder(std::string("new-key-") + std::to_string(&loss - Losses));
        const ChildResult<Report> run = RunInChild<Report>([&](Report& report) {
            if (!Seal(PlainText).ok)
                return;
            const int before = OpenDescriptorCount();
            if (!LoseRandomness(report, loss, root))
                return;
            CountRefusal(Seal(PlainText), report.refusedSeals);
            OnANewThread([&] { CountRefusal(Seal(PlainText), report.refusedSeals); });
            setenv(MachineKeyVariable, (newKeyFolder / "machine.key").c_str(), 1);
            CountRefusal(Seal(PlainText), report.refusedSeals);
            setenv(MachineKeyVariable, keyPath.c_str(), 1);
            const Opened opened = Open(blob);
            report.refusedOpens = opened.ok && opened.plain == PlainText ? 0 : 1;
            loss.lift();
            report.fdsLeaked = OpenDescriptorCount() - before;
            report.sealedOnThisThread = Seal(PlainText).ok;
            OnANewThread([&] { SealAndOpen(report); });
            report.leaks = ChildLeaks();
        });
        // The key that could not be made is named; nothing else is.
        if (!RanToTheEnd(run, loss, (newKeyFolder / "machine.key").string()))
            continue;
        EXPECT_EQ(run.report.refusedSeals, 3) << "this thread's seal, a new thread's and a new key's";
        EXPECT_EQ(Listing(newKeyFolder), std::vector<std::string>{}) << "a key was made without random bytes";
        EXPECT_EQ(run.report.refusedOpens, 0) << "an open failed";
        EXPECT_TRUE(run.report.sealedOnThisThread) << "no seal on this thread once random bytes were back";
        EXPECT_TRUE(run.report.sealedAfter) << "no seal on a new thread once random bytes were back";
        EXPECT_TRUE(run.report.openedAfter);
    }
    SkipIfRowsSkipped(skipped);
}

} // namespace
