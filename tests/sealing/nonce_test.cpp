// The nonces of seals: each seal's own bytes from the kernel, drawn at that
// seal, so that copies of one process resumed from the same memory (a VM
// snapshot cloned, a checkpoint restored twice) seal under different nonces;
// and a draw that fails makes that seal alone give FALSE. The kernel's bytes
// come through tests/support/fake_random_bytes.h, which records each draw.
#include "platform/linux/thread_state.h"
#include "platform/linux/nonce.h"

#include "tests/sealing/key_folder.h"
#include "tests/sealing/sealing_calls.h"
#include "tests/support/fake_random_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t FreshAt = SealNoncePrefixBytes;
constexpr std::size_t CountAt = SealNoncePrefixBytes + SealNonceFreshBytes;

Bytes Part(const Bytes& nonce, std::size_t at, std::size_t bytes)
{
    return Bytes(nonce.begin() + static_cast<std::ptrdiff_t>(at), nonce.begin() + static_cast<std::ptrdiff_t>(at + bytes));
}

Bytes Prefix(const Bytes& nonce)
{
    return Part(nonce, 0, SealNoncePrefixBytes);
}

Bytes Fresh(const Bytes& nonce)
{
    return Part(nonce, FreshAt, SealNonceFreshBytes);
}

std::uint32_t Count(const Bytes& nonce)
{
    return static_cast<std::uint32_t>(nonce[CountAt] | nonce[CountAt + 1] << 8);
}

// The calling thread's next nonce; empty when none could be had.
Bytes Next()
{
    Bytes nonce(SealNonceBytes);
    return NextSealNonce(nonce.data()) ? nonce : Bytes();
}

// Runs body on a thread of its own, whose nonce state starts afresh.
void OnANewThread(const std::function<void()>& body)
{
    std::thread(body).join();
}

class NonceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FailRandomDraw(0);
        (void)TakeRandomDraws();
    }
    void TearDown() override { FailRandomDraw(0); }
};

} // namespace

// A thread's first nonce draws its prefix and its fresh bytes in one call;
// every later one draws its fresh bytes alone, and they are exactly what the
// kernel gave at that seal: unrelated from seal to seal, not a count.
TEST_F(NonceTest, EverySealDrawsItsFreshBytesFromTheKernel)
{
    OnANewThread([] {
        std::vector<Bytes> nonces;
        for (int i = 0; i < 1000; ++i)
            nonces.push_back(Next());
        const std::vector<RandomDraw> draws = TakeRandomDraws();
        ASSERT_EQ(draws.size(), nonces.size()) << "not one draw per seal";
        EXPECT_EQ(draws[0].bytes, Part(nonces[0], 0, SealNoncePrefixBytes + SealNonceFreshBytes));
        std::set<Bytes> fresh;
        for (std::size_t i = 0; i < nonces.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(nonces[i].size(), SealNonceBytes);
            EXPECT_EQ(Prefix(nonces[i]), Prefix(nonces[0]));
            EXPECT_EQ(Count(nonces[i]), i);
            if (i > 0) {
                EXPECT_EQ(draws[i].bytes, Fresh(nonces[i]));
            }
            fresh.insert(Fresh(nonces[i]));
        }
        EXPECT_EQ(fresh.size(), nonces.size());
    });
}

// Two copies resumed from the same memory, as two restores of one checkpoint
// are: the thread's state put back as it was before a seal, then that seal
// made again. Same prefix and count, other fresh bytes: another nonce.
TEST_F(NonceTest, ACopyResumedFromTheSameMemoryDrawsAnotherNonce)
{
    OnANewThread([] {
        ASSERT_FALSE(Next().empty());
        ThreadSealState* state = CurrentThreadSealState();
        ASSERT_NE(state, nullptr);
        const ThreadSealState checkpoint = *state;
        const Bytes first = Next();
        *state = checkpoint;
        const Bytes second = Next();
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(Prefix(first), Prefix(second));
        EXPECT_EQ(Count(first), Count(second));
        EXPECT_NE(first, second) << "the copies repeated a nonce";
    });
}

// A prefix serves SealsPerNoncePrefix seals, counted; the next seal draws a
// new one with its fresh bytes, in one call, and counts from 0 again.
TEST_F(NonceTest, APrefixServesItsSealsThenANewOneIsDrawn)
{
    OnANewThread([] {
        const Bytes first = Next();
        ASSERT_FALSE(first.empty());
        Bytes last;
        for (std::uint32_t i = 1; i < SealsPerNoncePrefix; ++i)
            last = Next();
        EXPECT_EQ(Prefix(last), Prefix(first));
        EXPECT_EQ(Count(last), SealsPerNoncePrefix - 1);
        (void)TakeRandomDraws();
        const Bytes renewed = Next();
        const std::vector<RandomDraw> draws = TakeRandomDraws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].bytes, Part(renewed, 0, SealNoncePrefixBytes + SealNonceFreshBytes));
        EXPECT_NE(Prefix(renewed), Prefix(first));
        EXPECT_EQ(Count(renewed), 0u);
    });
}

namespace {

class NthDrawFailing : public KeyFolderTest {
protected:
    void SetUp() override
    {
        KeyFolderTest::SetUp();
        FailRandomDraw(0);
        ASSERT_TRUE(Seal(Bytes{'k'}).ok) << "no key to seal under"; // makes the key, which is then kept
    }
    void TearDown() override
    {
        FailRandomDraw(0);
        KeyFolderTest::TearDown();
    }
};

} // namespace

// On a new thread, the draw of its nth seal fails: that seal gives FALSE and
// leaves its outputs alone, every other seal works and opens. The rows: the
// draw of a thread's first seal (its prefix too), of a later seal, and of
// the seal after a prefix's last (a new prefix).
TEST_F(NthDrawFailing, ThatSealAloneGivesFalse)
{
    struct Row {
        const char* name;
        unsigned long nth;
    };
    const Row rows[] = {
        {"a thread's first seal", 1},
        {"a later seal", 5},
        {"the first seal under a new prefix", SealsPerNoncePrefix + 1ul},
    };
    const Bytes text = {'n', 't', 'h'};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnANewThread([&] {
            (void)TakeRandomDraws();
            FailRandomDraw(row.nth);
            Bytes blob;
            bool sealed = true;
            for (unsigned long seal = 1; seal < row.nth && sealed; ++seal) {
                const Sealed made = Seal(text);
                sealed = made.ok;
                blob = made.blob;
            }
            EXPECT_TRUE(sealed) << "a seal before the failing draw failed";
            EXPECT_TRUE(Refused(Seal(text))) << "the seal whose draw failed";
            const Sealed after = Seal(text);
            EXPECT_TRUE(after.ok) << "the seal after it";
            EXPECT_EQ(Open(after.blob).plain, text);
            if (row.nth > 1) {
                EXPECT_EQ(Open(blob).plain, text);
            }
            const std::vector<RandomDraw> draws = TakeRandomDraws();
            ASSERT_EQ(draws.size(), row.nth + 1) << "not one draw per seal";
            EXPECT_FALSE(draws[row.nth - 1].given);
        });
    }
}
