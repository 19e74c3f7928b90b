// What the sealing layer holds for the process and gives back: each
// thread's sealing page, released when the thread ends and, for every
// thread at once, when the library is unloaded (ReleaseSealingLayer, which
// the library's JNI_OnUnload calls); the kept keys, wiped and freed then; and
// a process with no pthread key left, whose seals keep no state. The pages
// and the keys are locked in memory, so the memory the process has locked
// (VmLck) tells whether they are still there; a thread's page is locked
// like the key.
#include "platform/linux/fork_wiped.h"
#include "platform/linux/thread_state.h"
#include "platform/linux/unload.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Kibibytes of the process's mappings that the kernel wipes in a child
// (VmFlags "wf": the threads' sealing pages and the key cache's writers'
// lock), and of those it leaves out of core dumps but doesn't wipe ("dd"
// without "wf": libsodium's guarded memory, the kept keys among it).
struct Mapped {
    long wipedKib = 0;
    long undumpedKib = 0;
};

Mapped MappedNow()
{
    Mapped mapped;
    std::ifstream smaps("/proc/self/smaps");
    long size = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("Size:", 0) == 0) {
            size = std::stol(line.substr(5));
        } else if (line.rfind("VmFlags:", 0) == 0) {
            const bool wiped = line.find(" wf") != std::string::npos;
            mapped.wipedKib += wiped ? size : 0;
            mapped.undumpedKib += !wiped && line.find(" dd") != std::string::npos ? size : 0;
        }
    }
    return mapped;
}

bool AllZero(const ThreadSealState& state)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
    for (std::size_t i = 0; i < sizeof state; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Threads that each take their sealing state and wait until let go.
class WaitingThreads {
public:
    explicit WaitingThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                // A thread that asks while another makes the pthread key goes
                // without state that once.
                ThreadSealState* state = nullptr;
                for (int tries = 0; state == nullptr && tries < 100; ++tries, std::this_thread::yield())
                    state = CurrentThreadSealState();
                std::unique_lock<std::mutex> lock(guard);
                states.push_back(state);
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
                const ThreadSealState* now = CurrentThreadSealState();
                freshAfterwards.push_back(now != nullptr && AllZero(*now));
            });
        std::unique_lock<std::mutex> lock(guard);
        changed.wait(lock, [&] { return states.size() == static_cast<std::size_t>(count); });
    }

    // Each thread takes its state once more, then ends; waits for them all.
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(guard);
            released = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    std::vector<ThreadSealState*> states; // as each thread first took it
    std::vector<bool> freshAfterwards; // each thread's state when let go was there and all zero

private:
    std::mutex guard;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::thread> threads;
};

// Whether a page marked as the layer marks its pages shows so in smaps
// (qemu's user mode does nothing for madvise, and shows nothing).
bool MarksShow()
{
    const Mapped unmarked = MappedNow();
    void* page = MapForkWipedPage();
    const Mapped marked = MappedNow();
    UnmapForkWipedPage(page);
    return page != nullptr && marked.wipedKib > unmarked.wipedKib;
}

class UnloadTest : public KeyFolderTest {
protected:
    void SetUp() override
    {
        KeyFolderTest::SetUp();
        ReleaseSealingLayer(); // nothing kept from before
        before = MappedNow();
    }

    Mapped before;
};

constexpr char NoMarks[] = "no page marked MADV_WIPEONFORK shows \"wf\" in /proc/self/smaps here";

} // namespace

// More threads than a chunk of the registry holds, so that one is added.
TEST_F(UnloadTest, ThreadsThatEndReleaseTheirPages)
{
    if (!MarksShow())
        GTEST_SKIP() << NoMarks;
    WaitingThreads threads(100);
    for (ThreadSealState* state : threads.states)
        ASSERT_NE(state, nullptr);
    EXPECT_EQ(MappedNow().wipedKib, before.wipedKib + 100 * static_cast<long>(ForkWipedPageBytes() / 1024));
    threads.Release();
    EXPECT_EQ(MappedNow().wipedKib, before.wipedKib) << "the pages of threads that ended are still there";
}

// Released while their threads live: the pages go at once, the threads'
// later calls get fresh zeroed pages, and their end releases those, not the
// ones released already.
TEST_F(UnloadTest, UnloadReleasesThePagesOfThreadsStillRunning)
{
    if (!MarksShow())
        GTEST_SKIP() << NoMarks;
    WaitingThreads threads(100);
    for (ThreadSealState* state : threads.states) {
        ASSERT_NE(state, nullptr);
        state->prefixDrawn = 1;
    }
    ReleaseSealingLayer();
    EXPECT_EQ(MappedNow().wipedKib, before.wipedKib) << "pages of running threads outlived the unload";
    threads.Release();
    EXPECT_EQ(threads.freshAfterwards, std::vector<bool>(100, true)) << "not a fresh page after the unload";
    EXPECT_EQ(MappedNow().wipedKib, before.wipedKib);
}

// The kept key goes with the unload, and a seal after it reads the key again.
TEST_F(UnloadTest, UnloadWipesAndFreesTheKeptKeys)
{
    if (!MarksShow())
        GTEST_SKIP() << NoMarks;
    const Bytes text = {'k', 'e', 'p', 't'};
    const Bytes blob = MustSeal(text);
    EXPECT_GT(MappedNow().undumpedKib, before.undumpedKib);
    std::thread([] { ReleaseSealingLayer(); }).join();
    const Mapped after = MappedNow();
    EXPECT_EQ(after.undumpedKib, before.undumpedKib) << "the kept key outlived the unload";
    EXPECT_EQ(after.wipedKib, before.wipedKib) << "this thread's page or the writers' lock outlived the unload";
    EXPECT_EQ(Open(blob).plain, text);
    EXPECT_EQ(Open(MustSeal(text)).plain, text);
}

// With every pthread key taken, the layer keeps no state: seals and opens
// still work.
TEST_F(UnloadTest, NoPthreadKeyLeftKeepsNoState)
{
    const Bytes text = {'n', 'o', ' ', 'k', 'e', 'y'};
    const Bytes blob = MustSeal(text);
    ReleaseSealingLayer();
    const ChildExit child = RunInChild([&] {
        pthread_key_t key;
        int taken = 0;
        while (pthread_key_create(&key, nullptr) == 0)
            ++taken;
        if (taken == 0)
            return 2;
        if (CurrentThreadSealState() != nullptr)
            return 3;
        const Sealed sealed = Seal(text);
        const Opened opened = Open(sealed.blob);
        const Opened earlier = Open(blob);
        return sealed.ok && opened.ok && opened.plain == text && earlier.ok && earlier.plain == text ? 0 : 4;
    });
    EXPECT_EQ(child.Code(), 0) << HowItEnded(child.status) << "\n" << child.output;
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
TEST_F(UnloadTest, ThreadSubkeyPageIsLocked)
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
    long lockedBefore = -1;
    long during = -1;
    std::thread([&] {
        lockedBefore = LockedKiB();
        if (Seal(Bytes{'x'}).ok)
            during = LockedKiB();
    }).join();
    EXPECT_GE(during - lockedBefore, page);
}
