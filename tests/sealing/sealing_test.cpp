// The Linux sealing layer itself, under real keys in fresh folders.
#include "platform/linux/sealed_blob.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Bytes Of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

using SealingTest = KeyFolderTest;

TEST_F(SealingTest, EmptyPlaintextRoundTrips)
{
    const Opened opened = Open(MustSeal(Bytes{}));
    ASSERT_TRUE(opened.ok);
    EXPECT_TRUE(opened.plain.empty());
}

TEST_F(SealingTest, DescriptionComesBackAsANewString)
{
    // Plain ASCII, empty, and characters beyond one byte and beyond the BMP.
    const std::u16string descriptions[] = {u"W2KDummy", u"", u"\u00e9t\u00e9 \U0001F600"};
    for (const std::u16string& description : descriptions) {
        SCOPED_TRACE(description.size());
        const Sealed sealed = Seal(Of("x"), description.c_str());
        ASSERT_TRUE(sealed.ok);
        const Opened opened = Open(sealed.blob);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.description, description);
    }
    // No description at all reads back as the empty one.
    const Sealed sealed = Seal(Of("x"), nullptr);
    ASSERT_TRUE(sealed.ok);
    EXPECT_EQ(Open(sealed.blob).description, u"");
}

TEST_F(SealingTest, EveryChangedByteIsRefused)
{
    const Bytes blob = MustSeal(Of(std::string("secret\0", 7)));
    for (std::size_t i = 0; i < blob.size(); ++i) {
        for (const std::uint8_t flip : {0x01, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " ^ " << int(flip));
            Bytes changed = blob;
            changed[i] ^= flip;
            EXPECT_TRUE(Refused(Open(changed)));
        }
    }
}

TEST_F(SealingTest, EveryTruncationAndAnExtraByteAreRefused)
{
    const Bytes blob = MustSeal(Of(std::string("secret\0", 7)));
    for (std::size_t size = 0; size < blob.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(Refused(Open(blob, size)));
    }
    Bytes longer = blob;
    longer.push_back(0);
    EXPECT_TRUE(Refused(Open(longer)));
}

TEST_F(SealingTest, BlobOfAnotherKeyIsRefused)
{
    const Bytes ours = MustSeal(Of("secret"));
    UseKey("other");
    const Bytes theirs = MustSeal(Of("secret"));
    EXPECT_TRUE(Refused(Open(ours)));
    EXPECT_TRUE(Open(theirs).ok);
    UseKey("machine");
    EXPECT_TRUE(Refused(Open(theirs)));
    EXPECT_TRUE(Open(ours).ok);
}

// The key is the one the variable names at the call, however the
// environment changed since the last: a string given to putenv changed in
// place, another variable removed before it, the variable set again.
TEST_F(SealingTest, TheKeyFollowsTheVariableHoweverItChanges)
{
    const Bytes ours = MustSeal(Of("secret"));
    Folder("another");
    const std::string path = KeyPath("machine").string();
    std::string entry = std::string(MachineKeyVariable) + "=" + path;
    const std::string otherPath = KeyPath("another").string();
    ASSERT_EQ(otherPath.size(), path.size());
    ASSERT_EQ(putenv(&entry[0]), 0);
    EXPECT_TRUE(Open(ours).ok);
    entry.replace(entry.size() - path.size(), path.size(), otherPath);
    const Bytes theirs = MustSeal(Of("secret"));
    EXPECT_TRUE(Refused(Open(ours)));
    // Off entry, which is about to go, before other variables move.
    UseKey("machine");
    setenv("ORNWICK_TEST_BEFORE", "1", 1);
    EXPECT_TRUE(Open(ours).ok);
    unsetenv(MachineKeyVariable);
    unsetenv("ORNWICK_TEST_BEFORE");
    setenv(MachineKeyVariable, otherPath.c_str(), 1);
    EXPECT_TRUE(Open(theirs).ok);
    EXPECT_TRUE(Refused(Open(ours)));
}

// Each thread keeps where it found the variable; a change made on another
// thread is followed all the same.
TEST_F(SealingTest, TheKeyFollowsTheVariableChangedOnAnotherThread)
{
    const Bytes ours = MustSeal(Of("secret"));
    Bytes theirs;
    std::atomic<int> step{0};
    bool openedBefore = false;
    bool refusedAfter = false;
    bool openedTheirs = false;
    std::thread other([&] {
        openedBefore = Open(ours).ok;
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        refusedAfter = Refused(Open(ours));
        openedTheirs = Open(theirs).ok;
    });
    while (step.load() != 1)
        std::this_thread::yield();
    UseKey("another");
    theirs = MustSeal(Of("secret"));
    step = 2;
    other.join();
    EXPECT_TRUE(openedBefore);
    EXPECT_TRUE(refusedAfter);
    EXPECT_TRUE(openedTheirs);
}

TEST_F(SealingTest, UnsealingNeverCreatesAKey)
{
    const Bytes blob = MustSeal(Of("secret"));
    UseKey("fresh");
    EXPECT_TRUE(Refused(Open(blob)));
    EXPECT_EQ(Listing(KeyPath("fresh").parent_path()), std::vector<std::string>{});
}

// Only machine scope, without entropy or a reserved pointer, is sealed;
// anything else is refused rather than sealed under rules the layer can't keep.
TEST_F(SealingTest, OnlyTheMachineScopeCallIsServed)
{
    struct ShapeCase {
        const char* name;
        CallShape shape;
        bool served;
    };
    const ShapeCase cases[] = {
        {"machine scope, no user interface", {MachineFlags}, true},
        {"machine scope", {CRYPTPROTECT_LOCAL_MACHINE}, true},
        {"a prompt structure, which is never shown", {MachineFlags, false, false, true}, true},
        {"user scope", {CRYPTPROTECT_UI_FORBIDDEN}, false},
        {"no flags", {0}, false},
        {"an unknown flag beside machine scope", {MachineFlags | 0x10}, false},
        {"optional entropy", {MachineFlags, true}, false},
        {"a reserved pointer", {MachineFlags, false, true}, false},
    };
    const Bytes blob = MustSeal(Of("secret"));
    for (const ShapeCase& row : cases) {
        SCOPED_TRACE(row.name);
        const Sealed sealed = Seal(Of("secret"), Description, row.shape);
        const Opened opened = Open(blob, row.shape);
        EXPECT_EQ(sealed.ok, row.served);
        EXPECT_EQ(opened.ok, row.served);
        if (!row.served) {
            EXPECT_TRUE(Refused(sealed));
            EXPECT_TRUE(Refused(opened));
        }
    }
}

namespace {

// The nonce of a blob; none of one that isn't.
Bytes NonceOf(const Bytes& blob)
{
    SealedBlobParts parts;
    if (!ParseSealedBlob(blob.data(), blob.size(), &parts))
        return Bytes();
    return Bytes(parts.nonce, parts.nonce + SealedBlobNonceBytes);
}

// The ways a process can be copied: fork runs the fork handlers, _Fork and
// a raw clone run none, so only the kernel can tell the copy it is one.
struct ChildMaker {
    const char* name;
    pid_t (*make)();
};

pid_t RawClone()
{
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

const ChildMaker ChildMakers[] = {
    {"fork", fork},
    {"_Fork", _Fork},
    {"raw clone", RawClone},
};

} // namespace

// A nonce's prefix is drawn once per thread and its seals are counted under
// it, so nonces must stay unique across calls, threads, and any child that
// copies a thread's state: the same plaintext sealed in parent and child
// must never give the same blob.
TEST_F(SealingTest, NoncesNeverRepeatAcrossCallsThreadsAndChildren)
{
    std::set<Bytes> nonces;
    for (int i = 0; i < 200; ++i)
        nonces.insert(NonceOf(MustSeal(Of("same"))));

    std::vector<Bytes> fromThreads[4];
    std::vector<std::thread> threads;
    for (auto& sink : fromThreads)
        threads.emplace_back([&sink] {
            for (int i = 0; i < 200; ++i) {
                const Sealed sealed = Seal(Of("same"));
                if (sealed.ok)
                    sink.push_back(NonceOf(sealed.blob));
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& sink : fromThreads) {
        ASSERT_EQ(sink.size(), 200u);
        nonces.insert(sink.begin(), sink.end());
    }

    for (const ChildMaker& maker : ChildMakers) {
        SCOPED_TRACE(maker.name);
        // The child seals as this thread's copy; it sends its nonces back.
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t pid = maker.make();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(channel[0]);
            bool ok = true;
            for (int i = 0; i < 3 && ok; ++i) {
                const Sealed sealed = Seal(Of("same"));
                ok = sealed.ok
                    && write(channel[1], NonceOf(sealed.blob).data(), SealedBlobNonceBytes) == SealedBlobNonceBytes;
            }
            _exit(ok ? 0 : 1);
        }
        close(channel[1]);
        std::uint8_t nonce[SealedBlobNonceBytes];
        int fromChild = 0;
        while (read(channel[0], nonce, sizeof nonce) == static_cast<ssize_t>(sizeof nonce)) {
            EXPECT_TRUE(nonces.insert(Bytes(nonce, nonce + sizeof nonce)).second) << "the child repeated a nonce";
            ++fromChild;
        }
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(fromChild, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(nonces.insert(NonceOf(MustSeal(Of("same")))).second) << "the parent repeated its child's nonce";
    }

    EXPECT_EQ(nonces.size(), 200u + 4 * 200u + std::size(ChildMakers) * (3 + 3));
}

// A key that couldn't be had is not kept: once sealing has made it, it is used.
TEST_F(SealingTest, MissingKeyIsSeenOnceMade)
{
    UseKey("later");
    std::uint8_t ignored[64] = {};
    EXPECT_TRUE(Refused(Open(Bytes(ignored, ignored + sizeof ignored))));
    EXPECT_FALSE(std::filesystem::exists(KeyPath("later")));
    const Bytes blob = MustSeal(Of("made"));
    EXPECT_TRUE(IsPrivateFileOfSize(KeyPath("later"), MachineKeyBytes));
    EXPECT_TRUE(Open(blob).ok);
}
